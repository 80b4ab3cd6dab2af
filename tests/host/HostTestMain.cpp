// GoogleTest entry point of the host tests. They build on the host kit (JUCE's VST3 hosting) instead
// of the plug-in's library: the plug-in under test is loaded from its bundle.
#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/helpers/IsolatedTestRun.h"
#include "tests/helpers/OfflineUpdateService.h"

int main (int argc, char** argv)
{
    orvex::test::keepUpdateChecksOffTheNetwork();
    return orvex::test::runIsolatedTests (argc, argv, "orvex-host-test-home");
}
