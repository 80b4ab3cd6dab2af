// GoogleTest entry point shared by the test executables that link the plug-in's library.
#include <JuceHeader.h>

#include "helpers/IsolatedTestRun.h"

int main (int argc, char** argv)
{
    return orvex::test::runIsolatedTests (argc, argv, "orvex-test-home");
}
