/*
 * Gives the host tests their tools: running child processes, measuring signals, and driving the
 * plug-in through JUCE's host or straight through its VST3 interface. loadPrepared ties the
 * hosting part together: it loads an instance, sets parameters, prepares it, then lets
 * waitForLatency alternate audio blocks with message-loop time through pumpUntil. For direct
 * calls, BlockParameterChanges collects automation points in fixed arrays, and Vst3Processor
 * passes them on with the block's channel pointers. runProcess stands apart from the plug-in code
 * and leaves through one clean-up path once its child has started.
 */
#include "HostFixture.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The array ends with a null pointer, which the loop
// in runProcess relies on.
extern char** environ;

namespace orvex::hosttest
{
juce::File builtBundle()
{
    return juce::File (ORVEX_VST3_BUNDLE_PATH);
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The predicate is asked before any pumping, so a condition that already holds costs no wait. It
// may do work of its own: waitForLatency processes a block in each call.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!predicate())
    {
        // At the time-out the predicate is asked once more and that answer is returned, so the
        // result is its latest state.
        if (juce::Time::getMillisecondCounter() > deadline)
            return predicate();
        pumpMessages (10);
    }
    return true;
}

namespace
{
/** Whether any process of the group is still there (zombies that are being reaped aside, it asks again
    for up to the grace time). */
bool groupRemains (pid_t group, int graceMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) graceMs;
    for (;;)
    {
        // Signal 0 delivers nothing and only tests for existence; the negative id addresses the
        // whole group. Only ESRCH means that the group is empty, so another error counts as still
        // there.
        if (::kill (-group, 0) != 0 && errno == ESRCH)
            return false;
        // Checked after the probe, so that the group is looked at once even with a grace time of
        // 0.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return true;
        juce::Thread::sleep (20);
    }
}
} // namespace

// exitCode is set only when the child exits normally; on a failed start, a time-out or a signal it
// stays -1 and problem says why. A non-zero exit code alone is not a problem.
ProcessRun runProcess (const juce::StringArray& command, const juce::File& workingFolder, int timeoutMs,
                       const juce::StringArray& environment)
{
    ProcessRun run;
    if (command.isEmpty())
    {
        run.problem = "no command";
        return run;
    }

    // The environment: this process's own, with the given entries in place of those of the same name.
    std::map<std::string, std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        // Keyed by the text before the first '=': "HOME=/a" goes under "HOME". Without a '=' the
        // whole text is the key.
        const std::string text (*entry);
        entries[text.substr (0, text.find ('='))] = text;
    }
    // An entry such as "NAME=" leaves the variable present with an empty value; it does not remove
    // it.
    for (const auto& entry : environment)
        entries[entry.upToFirstOccurrenceOf ("=", false, false).toStdString()] = entry.toStdString();

    // The texts own the characters that argv and envp point to. Both lists must be complete before
    // a pointer is taken, because a growing vector moves its strings and would leave earlier
    // pointers dangling.
    std::vector<std::string> argumentTexts, environmentTexts;
    for (const auto& argument : command)
        argumentTexts.push_back (argument.toStdString());
    for (const auto& [name, entry] : entries)
        environmentTexts.push_back (entry);
    std::vector<char*> argv, envp;
    for (auto& text : argumentTexts)
        argv.push_back (text.data());
    for (auto& text : environmentTexts)
        envp.push_back (text.data());
    // posix_spawn finds the end of each list by its null pointer.
    argv.push_back (nullptr);
    envp.push_back (nullptr);

    int pipeFds[2];
    // With close-on-exec the child keeps only the copies that dup2 makes on its standard output
    // and error. A stray write end left open elsewhere would hold back the end of the output.
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
    {
        run.problem = "no pipe";
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDERR_FILENO);
    // A child that reads its standard input gets the end of file at once instead of waiting for
    // someone to type.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (workingFolder != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, workingFolder.getFullPathName().toRawUTF8());
    posix_spawnattr_init (&attributes);
    // Without this flag the group set below is ignored. The group's id equals the child's pid,
    // which is why kill (-pid) and groupRemains (pid) reach the processes it started that stayed
    // in the group.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0); // a group of its own, led by the child

    pid_t pid = -1;
    // No search through PATH takes place, so command[0] must be a path. The error number is the
    // return value, not errno.
    const int spawned = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (pipeFds[1]);
    if (spawned != 0)
    {
        ::close (pipeFds[0]);
        run.problem = "could not start " + command[0] + ": " + juce::String (std::strerror (spawned));
        return run;
    }

    // Collect the output until the process has ended and nothing holds the pipe any more. A process
    // that it started may hold the pipe after it ended: give that a moment, then look at the group.
    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 endedAt = 0;
    bool ended = false, endOfOutput = false;
    int status = 0;
    juce::MemoryOutputStream output;

    while (!(ended && endOfOutput))
    {
        const auto now = juce::Time::getMillisecondCounter();
        // Unsigned differences stay right when the millisecond counter wraps. A child that ends
        // after 5 s while another process holds the pipe lets the loop go on until about 7 s,
        // unless the time-out comes first.
        if (now - start > (juce::uint32) timeoutMs || (ended && now - endedAt > 2000))
            break;

        if (!endOfOutput)
        {
            pollfd readable{ pipeFds[0], POLLIN, 0 };
            // The wait is kept to 50 ms so that a silent child is still checked for its end. A
            // hang-up also counts as ready, which lets read report the end of the output.
            if (::poll (&readable, 1, 50) > 0)
            {
                char buffer[4096];
                const auto count = ::read (pipeFds[0], buffer, sizeof (buffer));
                if (count > 0)
                    output.write (buffer, (size_t) count);
                else if (count == 0 || errno != EINTR)
                    endOfOutput = true;
            }
        }
        else
        {
            // The child may close its output and run on. Polling the closed pipe would return at
            // once and spin.
            juce::Thread::sleep (20);
        }

        // WNOHANG returns 0 while the child runs. Once it is reaped its pid can't be waited for
        // again, hence the check of ended.
        if (!ended && ::waitpid (pid, &status, WNOHANG) == pid)
        {
            ended = true;
            endedAt = juce::Time::getMillisecondCounter();
        }
    }
    ::close (pipeFds[0]);
    // Converted in one piece, so a multi-byte character split between two reads stays whole.
    run.output = output.toString();

    // The whole group is killed, then the blocking waitpid reaps the child, so that it doesn't
    // linger as a zombie and count in groupRemains below.
    if (!ended)
    {
        ::kill (-pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        run.problem << command[0] << " did not end within " << timeoutMs / 1000 << " s and was killed. ";
    }
    else if (WIFEXITED (status))
    {
        run.exitCode = WEXITSTATUS (status);
    }
    else if (WIFSIGNALED (status))
    {
        run.problem << command[0] << " ended on signal " << WTERMSIG (status) << ". ";
    }

    // Reached on all three ways out above, when the child itself is already reaped; whatever is
    // found now is something else in its group.
    if (groupRemains (pid, 1000))
    {
        ::kill (-pid, SIGKILL);
        run.problem << "processes that " << command[0] << " started were still running after it ended and were killed.";
    }
    return run;
}

const std::vector<juce::String>& orvexParameterIds()
{
    static const std::vector<juce::String> ids{ "subBoost",   "warmth",    "punch",         "luster",  "air",       "inputGain",
                                                "outputGain", "mix",       "oversampling",  "bypass",  "tapeBias",  "tapeRolloff",
                                                "xLowFreq",   "xHighFreq", "widthBassMono", "airFreq", "outCeiling" };
    return ids;
}

bool allFiniteAndBelow (const juce::AudioBuffer<float>& buffer, float limit)
{
    // The negated comparison also rejects NaN, for which every comparison is false. A sample equal
    // to the limit fails, and an empty buffer passes.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            if (!(std::abs (buffer.getSample (channel, n)) < limit))
                return false;
    return true;
}

// Sums a single frequency directly, so it need not fall on an FFT bin. Nothing is normalised: a
// lone 1.0 sample gives 1 at every frequency.
double dftMagnitude (const float* x, int numSamples, double frequency, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    double re = 0.0, im = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        re += x[n] * std::cos (w * n);
        im -= x[n] * std::sin (w * n);
    }
    return std::sqrt (re * re + im * im);
}

// A real sinusoid of amplitude A splits evenly between plus and minus the frequency, so the sum
// comes to about A / 2 times windowSum; the factor 2 and the division give A back. At 0 Hz the
// halves coincide and a constant reads double. At least three samples are needed, since with two
// both window weights are 0.
double toneAmplitude (const float* x, int numSamples, double frequency, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / (numSamples - 1));
        re += window * x[n] * std::cos (w * n);
        im -= window * x[n] * std::sin (w * n);
        windowSum += window;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

bool BlockParameterChanges::add (const juce::String& parameterId, int sampleOffset, double value)
{
    const auto id = (Steinberg::Vst::ParamID) orvex::hostkit::vst3ParameterId (parameterId).getLargeIntValue();
    Steinberg::int32 index = 0;
    // index first receives the queue's position and is then reused for the point's. Points keep
    // the order of the calls, so add them by rising sample offset.
    auto* queue = addParameterData (id, index);
    return queue != nullptr && queue->addPoint (sampleOffset, value, index) == Steinberg::kResultOk;
}

Steinberg::Vst::IParamValueQueue* PLUGIN_API BlockParameterChanges::getParameterData (Steinberg::int32 index)
{
    return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
}

Steinberg::Vst::IParamValueQueue* PLUGIN_API BlockParameterChanges::addParameterData (const Steinberg::Vst::ParamID& id,
                                                                                      Steinberg::int32& index)
{
    // A parameter seen before gets its existing queue, so its points gather in one place. When all
    // 8 queues are taken by other ids, the result is null and index is left at 8.
    for (index = 0; index < used; ++index)
        if (queues[(size_t) index].getParameterId() == id)
            return &queues[(size_t) index];

    if (used == maxParameters)
        return nullptr;

    index = used++;
    queues[(size_t) index].reset (id);
    return &queues[(size_t) index];
}

// Hands out the pointer without counting a reference, as addRef and release do nothing here; the
// object must outlive its use by the plug-in.
Steinberg::tresult PLUGIN_API BlockParameterChanges::queryInterface (const Steinberg::TUID wanted, void** object)
{
    if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::Vst::IParameterChanges::iid) ||
        Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown::iid))
    {
        *object = this;
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API BlockParameterChanges::Queue::getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                                      Steinberg::Vst::ParamValue& value)
{
    if (index < 0 || index >= count)
        return Steinberg::kInvalidArgument;
    sampleOffset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API BlockParameterChanges::Queue::addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                                                      Steinberg::int32& index)
{
    // The 17th point is refused and index stays untouched; the 16 stored ones remain.
    if (count == maxPoints)
        return Steinberg::kResultFalse;
    index = count++;
    points[(size_t) index] = { sampleOffset, value };
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API BlockParameterChanges::Queue::queryInterface (const Steinberg::TUID wanted, void** object)
{
    if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::Vst::IParamValueQueue::iid) ||
        Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown::iid))
    {
        *object = this;
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}

Vst3Processor::Vst3Processor (juce::AudioPluginInstance& instance, int maxChannels, int maxSamples)
    : input (maxChannels, maxSamples)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);

    // queryInterface hands over a reference, which the destructor releases. With more channels
    // than channelRoom the processor stays null, so isValid and process both return false.
    if (visitor.component != nullptr && maxChannels <= channelRoom)
        visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
}

Vst3Processor::~Vst3Processor()
{
    if (processor != nullptr)
        processor->release();
}

bool Vst3Processor::process (juce::AudioBuffer<float>& audio, bool separateInput, Steinberg::Vst::IParameterChanges* changes)
{
    const int channels = audio.getNumChannels(), samples = audio.getNumSamples();
    // Smaller blocks than the constructor's sizes are fine; larger ones are refused before the
    // audio is touched.
    if (processor == nullptr || channels > input.getNumChannels() || samples > input.getNumSamples())
        return false;

    std::array<float*, channelRoom> inputChannels{}, outputChannels{};
    for (int channel = 0; channel < channels; ++channel)
    {
        outputChannels[(size_t) channel] = audio.getWritePointer (channel);
        // Input and output pointers start out equal, which is the in-place case; separateInput
        // redirects only the inputs.
        inputChannels[(size_t) channel] = outputChannels[(size_t) channel];
    }

    if (separateInput)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            inputChannels[(size_t) channel] = input.getWritePointer (channel);
            // The copy must come before the fill, which overwrites the same audio.
            juce::FloatVectorOperations::copy (inputChannels[(size_t) channel], audio.getReadPointer (channel), samples);
            juce::FloatVectorOperations::fill (outputChannels[(size_t) channel], 0.25f, samples); // never the result
        }
    }

    Steinberg::Vst::AudioBusBuffers in, out;
    in.numChannels = out.numChannels = channels;
    in.channelBuffers32 = inputChannels.data();
    out.channelBuffers32 = outputChannels.data();

    // Members not set here keep the SDK's null defaults, so the plug-in gets no events, process
    // context or output parameter queue.
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changes;
    return processor->process (data) == Steinberg::kResultOk;
}

std::unique_ptr<juce::AudioPluginInstance> HostedOrvex::loadPrepared (double sampleRate, int blockSize, const juce::String& oversampling,
                                                                      std::initializer_list<std::pair<const char*, const char*>> settings)
{
    auto plugin = load (sampleRate, blockSize);
    if (plugin == nullptr)
        return nullptr;

    for (const auto& [id, value] : settings)
        setValue (*plugin, id, value);
    // Set last, so this choice wins over an "oversampling" entry among the settings.
    setValue (*plugin, "oversampling", oversampling);

    plugin->prepareToPlay (sampleRate, blockSize);
    // The first character of the typed text decides: "4x HQ" expects 38 samples, "2x" 31 and "1x"
    // 0. A mismatch is recorded as a failure, yet the instance is still returned.
    const int expected = oversampling.startsWith ("4") ? 38 : oversampling.startsWith ("2") ? 31 : 0;
    EXPECT_TRUE (waitForLatency (*plugin, expected, blockSize)) << oversampling;
    return plugin;
}

std::unique_ptr<juce::AudioPluginInstance> HostedOrvex::load (double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = host.createInstance (builtBundle(), sampleRate, blockSize, error);
    // ASSERT_NE can't be used in a function that returns a value, so a failed load is recorded and
    // null goes back to the caller, which has to check it.
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter& HostedOrvex::parameter (juce::AudioPluginInstance& instance, const juce::String& id)
{
    auto* found = orvex::hostkit::findParameter (instance, id);
    // A reference can't be null, so a missing id throws; GoogleTest reports the exception as a
    // failure and ends the test body.
    if (found == nullptr)
        throw std::runtime_error ("the plug-in has no parameter " + id.toStdString());
    return *found;
}

void HostedOrvex::setValue (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& text)
{
    // A failed assertion leaves only this function; the caller carries on with the next setting.
    ASSERT_TRUE (orvex::hostkit::setParameterFromText (parameter (instance, id), text)) << id << " = " << text;
}

bool HostedOrvex::waitForLatency (juce::AudioPluginInstance& instance, int expected, int blockSize)
{
    juce::AudioBuffer<float> silence (instance.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    return pumpUntil (
        [&]
        {
            // processBlock writes its output over the buffer, so it is cleared again before each
            // block to keep the input silent.
            silence.clear();
            instance.processBlock (silence, midi);
            return instance.getLatencySamples() == expected;
        },
        10000);
}
} // namespace orvex::hosttest
