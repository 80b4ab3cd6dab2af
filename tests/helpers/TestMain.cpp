// GoogleTest entry point shared by the test executables that link the plug-in's library.
#include <JuceHeader.h>

#include "helpers/IsolatedTestRun.h"
#include "helpers/OfflineUpdateService.h"

int main (int argc, char** argv)
{
    orvex::test::keepUpdateChecksOffTheNetwork();
    return orvex::test::runIsolatedTests (argc, argv, "orvex-test-home");
}
