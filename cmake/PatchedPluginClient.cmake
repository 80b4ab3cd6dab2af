# The build compiles JUCE 7.0.5's plug-in client (the VST3 plug-in and the standalone application)
# from a copy of the module with mends in its VST3 wrapper (juce_VST3_Wrapper.cpp), in a copy of the
# header that the wrapper takes its buffer mapping from (juce_audio_processors' juce_VST3Common.h,
# which only the wrapper includes in the plug-in) and in the standalone application
# (juce_StandaloneFilterApp.cpp, juce_StandaloneFilterWindow.h). The copy is made at configure time;
# configuring fails if a text to replace is not found exactly once, so a different JUCE version
# cannot slip through unpatched. A file of the copy is written only when its content changes, so that
# configuring again leaves the client, the plug-in and the application as they are built.
#
# 1. Editors: the client shares one event handler among all editors of the module. It keeps the
#    host's run loops in a multiset, one entry per open editor, and when an editor closes it erases its
#    run loop by key: every entry of that run loop goes at once, the handler detaches from the host,
#    and the editors still open freeze (no repaint, no timer, no mouse) until another editor opens.
#    The copy removes a single entry.
#
# 2. Blocks larger than announced: the wrapper copies each host block into buffers sized for the
#    block size that the host announced in setupProcessing. A larger block overflows them before the
#    processor sees it: one channel's samples land in the next, and far larger blocks crash. In the
#    copy such a block is processed in place in the host's own output buffers, which hold all of its
#    samples, so that it reaches the processor whole: the processor splits it into blocks of the
#    prepared size and counts it in its audio-health report.
#
# 3. No heap on the audio thread: for every block the buffer mapping copied each input bus's channel
#    map (a vector) by value, one allocation and one release per block at every block size. The copy
#    of the header takes it by reference; process allocates nothing (the callback lock stays).
#
# 4. Values that are no number: the wrapper passed a host's NaN to the parameter unchanged (an
#    infinity became an end of the range), through the edit controller (setParamNormalized, and so
#    setComponentState) and as a parameter change in process. A slider attached to a parameter that
#    holds NaN never settles and keeps the message thread busy for ever. In the copy a value that is
#    not finite changes no parameter, the host bypass and the wrapper's program parameter included,
#    and not the controller's own copy that it reports back to the host (getParamNormalized); a
#    finite value outside 0 to 1 is taken to the nearer end, as the controller already does. (A text
#    that a host hands over, getParamValueByString, is read by the parameter itself; the plug-in's
#    readers never give a value that is not finite.)
#
# 5. The standalone application's files: its settings (~/.config/Orvex.settings: the window, the
#    audio set-up and the plug-in's state), written by the framework's PropertiesFile, and a state
#    file that the user saves ("Save current state..."), written by File::replaceWithData. Both put a
#    temporary file in place of the old one without noticing a write that stopped short (a full disk,
#    a file-size limit): the file is left cut, and the next start shows INIT with the audio set-up
#    gone. In the copy both go through the project's whole-file writer (Kelvoran::Platform::
#    replaceFileWhole): every byte is checked before the new file replaces the old one, and a failure
#    leaves the old file as it was and is logged. The settings keep their format byte for byte
#    (PropertiesFile's own XML), are saved when the framework saved them (3 s after a change, at
#    shutdown and when the application goes) and stay marked unsaved after a failure, so that the
#    next save tries again; the framework's own writer never runs. A failed "Save current state..."
#    shows the framework's message as before; an empty state (the plug-in gave none) is not written.

set(_client_source_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_client_copy_root "${CMAKE_BINARY_DIR}/juce-patched")
set(_client_copy_dir "${_client_copy_root}/juce_audio_plugin_client")
set(_wrapper_relative "VST3/juce_VST3_Wrapper.cpp")
set(_wrapper "${_client_copy_dir}/${_wrapper_relative}")
set(_common_source "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(_common "${_client_copy_root}/format_types/juce_VST3Common.h") # outside the module's copy, which keeps only the module's files
set(_app_relative "Standalone/juce_StandaloneFilterApp.cpp")
set(_app "${_client_copy_dir}/${_app_relative}")
set(_window_relative "Standalone/juce_StandaloneFilterWindow.h")
set(_window "${_client_copy_dir}/${_window_relative}")

# Every file of the module but the patched ones. file(COPY) skips a file whose copy has the same time
# stamp and gives each copy its original's time stamp: the compiler then takes a header reached both
# through the copy and through the installed module for one file (same content and time), as #pragma
# once needs. Files that the module no longer has go.
file(COPY "${_client_source_dir}" DESTINATION "${_client_copy_root}"
     PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE
     PATTERN "juce_StandaloneFilterApp.cpp" EXCLUDE
     PATTERN "juce_StandaloneFilterWindow.h" EXCLUDE)
file(GLOB_RECURSE _client_files RELATIVE "${_client_source_dir}" "${_client_source_dir}/*")
file(GLOB_RECURSE _copied_files RELATIVE "${_client_copy_dir}" "${_client_copy_dir}/*")
list(REMOVE_ITEM _copied_files ${_client_files})
foreach(_file IN LISTS _copied_files)
    file(REMOVE "${_client_copy_dir}/${_file}")
endforeach()

file(READ "${_client_source_dir}/${_wrapper_relative}" _wrapper_text)
file(READ "${_common_source}" _common_text)
file(READ "${_client_source_dir}/${_app_relative}" _app_text)
file(READ "${_client_source_dir}/${_window_relative}" _window_text)

# _orvex_replace_once(<variable> <text> <replacement>): replaces the text, which must occur exactly
# once, in the variable (the content of one file of the copy).
function(_orvex_replace_once variable text replacement)
    string(FIND "${${variable}}" "${text}" _first)
    string(FIND "${${variable}}" "${text}" _last REVERSE)
    if(_first EQUAL -1 OR NOT _first EQUAL _last)
        message(FATAL_ERROR "The text \"${text}\" was not found exactly once in JUCE's sources (${variable}); "
                            "check whether this JUCE version still needs the patch in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}.")
    endif()
    string(REPLACE "${text}" "${replacement}" _patched "${${variable}}")
    set(${variable} "${_patched}" PARENT_SCOPE)
endfunction()

# _orvex_write_if_changed(<file> <text>): writes the file only when its content differs, so that its
# time stamp (and with it the build) moves only when the patch does.
function(_orvex_write_if_changed file text)
    set(_written "")
    if(EXISTS "${file}")
        file(READ "${file}" _written)
    endif()
    if(NOT _written STREQUAL text)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()

# 1. One editor closed: one entry of its run loop goes.
_orvex_replace_once(_wrapper_text "refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });" [=[refreshAttachedEventLoop ([this, runLoop]
            {
                // One editor closed: forget one registration of its run loop, not all of them.
                if (const auto it = hostRunLoops.find (runLoop); it != hostRunLoops.end())
                    hostRunLoops.erase (it);
            });]=])

# 2. Blocks larger than the buffers were prepared for.
_orvex_replace_once(_wrapper_text "ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };" [=[// A block larger than bufferMapper's buffers is processed in the host's own output buffers.
        std::optional<ClientRemappedBuffer<FloatType>> remappedBuffer;
        std::optional<AudioBuffer<FloatType>> largeBlock;

        if ((int) data.numSamples > mappedBlockSize)
        {
            if (! mapLargeBlockOntoHostOutputs (data, largeBlock))
            {
                silenceHostOutputs<FloatType> (data);
                return;
            }
        }
        else
        {
            remappedBuffer.emplace (bufferMapper, data);
        }]=])

_orvex_replace_once(_wrapper_text "auto& buffer = remappedBuffer.buffer;"
                    "auto& buffer = largeBlock.has_value() ? *largeBlock : remappedBuffer->buffer;")

_orvex_replace_once(_wrapper_text "void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)" [=[template <typename FloatType>
    std::vector<FloatType*>& largeBlockChannels() noexcept
    {
        if constexpr (std::is_same_v<FloatType, float>)
            return largeBlockChannels32;
        else
            return largeBlockChannels64;
    }

    /*  A block larger than mappedBlockSize: the processor's channels are the host's output channels
        (all of the block's samples), filled with the host's input. The block is processed in place
        there, so nothing needs copying back. False, with nothing written, when the layout gives some
        channel no output channel of the host, or gives a channel's input in another channel's output;
        allocates nothing.
    */
    template <typename FloatType>
    bool mapLargeBlockOntoHostOutputs (Vst::ProcessData& data, std::optional<AudioBuffer<FloatType>>& buffer)
    {
        const detail::Tag<FloatType> tag {};
        const auto& inputMap  = bufferMapper.getInputMap();
        const auto& outputMap = bufferMapper.getOutputMap();
        const auto vstInputs  = countValidBuses<FloatType> (data.inputs,  data.numInputs);
        const auto vstOutputs = countValidBuses<FloatType> (data.outputs, data.numOutputs);

        if (! validateLayouts<FloatType> (data.inputs,  data.inputs  + vstInputs,  inputMap)
            || ! validateLayouts<FloatType> (data.outputs, data.outputs + vstOutputs, outputMap))
            return false;

        // The processor's channels, in its order: the host's output channels of its active buses.
        auto& channels = largeBlockChannels<FloatType>();
        channels.clear();

        for (size_t bus = 0; bus < outputMap.size(); ++bus)
        {
            const auto& mapping = outputMap[bus];

            if (! mapping.isClientActive())
                continue;

            if (! mapping.isHostActive() || (int) bus >= vstOutputs || channels.size() + mapping.size() > channels.capacity())
                return false;

            const auto first = channels.size();
            channels.resize (first + mapping.size()); // within the capacity reserved by preparePlugin
            auto** hostChannels = getAudioBusPointer (tag, data.outputs[bus]);

            for (size_t c = 0; c < mapping.size(); ++c)
                channels[first + (size_t) mapping.getJuceChannelForVst3Channel ((int) c)] = hostChannels[c];
        }

        if ((int) channels.size() < countUsedClientChannels (inputMap, outputMap))
            return false;

        // Each input channel of the processor with its source: the host's input channel, or none (the
        // bus is off in the host), which gives silence.
        const auto forEachInput = [&] (auto&& visit)
        {
            size_t first = 0;

            for (size_t bus = 0; bus < inputMap.size(); ++bus)
            {
                const auto& mapping = inputMap[bus];

                if (! mapping.isClientActive())
                    continue;

                auto** hostChannels = mapping.isHostActive() && (int) bus < vstInputs ? getAudioBusPointer (tag, data.inputs[bus]) : nullptr;

                for (size_t c = 0; c < mapping.size(); ++c)
                {
                    const auto channel = first + (size_t) mapping.getJuceChannelForVst3Channel ((int) c);

                    if (! visit (channel, hostChannels != nullptr ? hostChannels[c] : nullptr))
                        return false;
                }

                first += mapping.size();
            }

            return true;
        };

        // A host that processes in place gives an input channel the memory of its own output channel;
        // an input in another channel's output would be overwritten before it is read.
        const auto usable = forEachInput ([&] (size_t channel, FloatType* source)
        {
            return source == nullptr || source == channels[channel]
                   || std::find (channels.begin(), channels.end(), source) == channels.end();
        });

        if (! usable)
            return false;

        size_t inputChannels = 0;
        forEachInput ([&] (size_t channel, FloatType* source)
        {
            if (source == nullptr)
                FloatVectorOperations::clear (channels[channel], (int) data.numSamples);
            else if (source != channels[channel])
                FloatVectorOperations::copy (channels[channel], source, (int) data.numSamples);

            inputChannels = jmax (inputChannels, channel + 1);
            return true;
        });

        // Channels that are outputs only start silent, and host outputs of buses the processor has
        // switched off stay silent.
        for (auto channel = inputChannels; channel < channels.size(); ++channel)
            FloatVectorOperations::clear (channels[channel], (int) data.numSamples);

        for (size_t bus = 0; bus < outputMap.size() && (int) bus < vstOutputs; ++bus)
        {
            if (outputMap[bus].isClientActive() || ! outputMap[bus].isHostActive())
                continue;

            auto** hostChannels = getAudioBusPointer (tag, data.outputs[bus]);

            for (int c = 0; c < (int) data.outputs[bus].numChannels; ++c)
                if (std::find (channels.begin(), channels.end(), hostChannels[c]) == channels.end())
                    FloatVectorOperations::clear (hostChannels[c], (int) data.numSamples);
        }

        buffer.emplace (channels.data(), (int) channels.size(), (int) data.numSamples);
        return true;
    }

    template <typename FloatType>
    static void silenceHostOutputs (Vst::ProcessData& data)
    {
        for (int bus = 0; data.outputs != nullptr && bus < (int) data.numOutputs; ++bus)
            if (auto** hostChannels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[bus]))
                for (int c = 0; c < (int) data.outputs[bus].numChannels; ++c)
                    if (hostChannels[c] != nullptr)
                        FloatVectorOperations::clear (hostChannels[c], (int) data.numSamples);
    }

    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)]=])

_orvex_replace_once(_wrapper_text "bufferMapper.prepare (bufferSize);" [=[bufferMapper.prepare (bufferSize);

        // A larger block is processed in the host's buffers; room for their channel pointers is made
        // here, so that the audio thread allocates nothing for it.
        mappedBlockSize = bufferSize;
        size_t outputChannels = 0;

        for (const auto& mapping : bufferMapper.getOutputMap())
            outputChannels += mapping.size();

        largeBlockChannels32.reserve (outputChannels);
        largeBlockChannels64.reserve (outputChannels);]=])

_orvex_replace_once(_wrapper_text "ClientBufferMapper bufferMapper;" [=[ClientBufferMapper bufferMapper;

    // The block size that bufferMapper's buffers hold, and the channel pointers of a larger block.
    int mappedBlockSize = 0;
    std::vector<float*> largeBlockChannels32;
    std::vector<double*> largeBlockChannels64;]=])

# 3. The channel map of a bus is read where it stands, not copied for every block.
_orvex_replace_once(_common_text "const auto mapping = map[busIndex];" [=[// By reference: a copy would allocate its channel table on the audio thread for every block.
            const auto& mapping = map[busIndex];]=])
_orvex_replace_once(_wrapper_text "#include <juce_audio_processors/format_types/juce_VST3Common.h>"
                    "#include \"../../format_types/juce_VST3Common.h\" // the patched copy beside the module's copy")

# 4. A value from the host that is not finite leaves the parameter as it is.
_orvex_replace_once(_wrapper_text [=[static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)
{
    if (param.getValue() == newValue)
        return;
]=] [=[static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, double hostValue)
{
    // Every value that a host gives a parameter comes through here. One that is no number (NaN, an
    // infinity, or a double beyond a float's range) is no value at all: the parameter keeps the one
    // it has. A number outside 0 to 1 is taken to the nearer end.
    if (! std::isfinite (hostValue))
        return;

    const auto newValue = (float) jlimit (0.0, 1.0, hostValue);

    if (param.getValue() == newValue)
        return;
]=])
_orvex_replace_once(_wrapper_text "setValueAndNotifyIfChanged (*param, (float) change->value);"
                    "setValueAndNotifyIfChanged (*param, change->value);")
_orvex_replace_once(_wrapper_text "            v = jlimit (0.0, 1.0, v);\n" [=[            // The host reads this value back: one that is no number changes neither it nor the parameter.
            if (! std::isfinite (v))
                return false;

            v = jlimit (0.0, 1.0, v);
]=])
_orvex_replace_once(_wrapper_text "            const auto programValue = getProgramValueFromNormalised (v);\n" [=[            // No number, no program change.
            if (! std::isfinite (v))
                return false;

            const auto programValue = getProgramValueFromNormalised (v);
]=])

# 5. The standalone application's settings and state files are written whole or not at all.
_orvex_replace_once(_window_text [=[#ifndef DOXYGEN
 #include "../utility/juce_CreatePluginFilter.h"
#endif
]=] [=[#ifndef DOXYGEN
 #include "../utility/juce_CreatePluginFilter.h"
#endif

// The project's whole-file writer and diagnostics log, for the files that the application writes.
#include "support/DiagLog.h"
#include "support/platform/WholeFile.h"

#include <cstring>
]=])
_orvex_replace_once(_window_text [=[namespace juce
{

//==============================================================================
/**
    An object that creates and plays a standalone instance of an AudioProcessor.
]=] [=[namespace juce
{

/*  Writes a state file that the user chose ("Save current state...") whole or not at all: the state
    goes into a temporary file beside it, every byte is checked, and only then does it replace the
    file, so that a full disk or a file-size limit leaves an earlier file as it was. An empty state
    (the plug-in gave none) is not written. False, and logged, when the file was not written.
*/
static bool replaceStateFileWhole (const File& file, const MemoryBlock& state)
{
    String problem = "the plug-in gave no state";

    if (state.getSize() > 0)
    {
        int error = 0;

        if (Kelvoran::Platform::replaceFileWhole (file.getFullPathName().toRawUTF8(), state.getData(), state.getSize(), error))
            return true;

        problem = std::strerror (error);
    }

    Kelvoran::Diag::log ("orvex", Kelvoran::Diag::Level::warn,
                         "the standalone application's state could not be saved to " + file.getFileName() + ": " + problem
                             + "; the file keeps its earlier content");
    return false;
}

//==============================================================================
/**
    An object that creates and plays a standalone instance of an AudioProcessor.
]=])
_orvex_replace_once(_window_text "            if (! fc.getResult().replaceWithData (data.getData(), data.getSize()))"
                                 "            if (! replaceStateFileWhole (fc.getResult(), data))")

_orvex_replace_once(_app_text [=[//==============================================================================
class StandaloneFilterApp  : public JUCEApplication
]=] [=[//==============================================================================
/*  Saves the application's settings (the window, the audio set-up and the plug-in's state) whole or
    not at all. The framework's PropertiesFile renames its temporary file over the old one without
    noticing a write that stopped short (a full disk, a file-size limit), which leaves the file cut
    and the next start without its settings. So the PropertiesFile is told never to save, and this
    writes the document that it would write, byte for byte, through a temporary file whose every byte
    is checked before it replaces the old one: 3 s after a change (the PropertiesFile's own delay), at
    shutdown and when it goes. A save that fails is logged, leaves the old file as it was and keeps
    the settings marked unsaved, so that the next save tries again.
*/
class WholeSettingsWriter  : private ChangeListener,
                             private Timer
{
public:
    explicit WholeSettingsWriter (PropertiesFile& settingsToSave)
        : settings (settingsToSave)
    {
        settings.addChangeListener (this);
    }

    ~WholeSettingsWriter() override
    {
        settings.removeChangeListener (this);
        saveIfNeeded();
    }

    /** Saves the settings if they have changed since they were last saved; true when the file holds them. */
    bool saveIfNeeded()
    {
        stopTimer();
        const auto& file = settings.getFile();
        String problem;

        {
            // Held from the document until the file is marked saved, as the PropertiesFile holds it
            // while it saves: a change made meanwhile is never marked saved without being written.
            const ScopedLock lock (settings.getLock());

            if (! settings.needsToBeSaved())
                return true;

            MemoryOutputStream text;
            createDocument().writeTo (text, {});

            if (const auto folder = file.getParentDirectory().createDirectory(); folder.failed())
            {
                problem = folder.getErrorMessage();
            }
            else
            {
                int error = 0;

                if (Kelvoran::Platform::replaceFileWhole (file.getFullPathName().toRawUTF8(), text.getData(), text.getDataSize(), error))
                {
                    settings.setNeedsToBeSaved (false);
                    return true;
                }

                problem = std::strerror (error);
            }
        }

        Kelvoran::Diag::log ("orvex", Kelvoran::Diag::Level::warn,
                             "the standalone application's settings could not be saved to " + file.getFileName() + ": " + problem
                                 + "; the file keeps its earlier content");
        return false;
    }

private:
    /** The document of PropertiesFile::saveAsXml: a value that reads as XML is stored as an element. */
    XmlElement createDocument()
    {
        XmlElement document ("PROPERTIES");
        auto& properties = settings.getAllProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            auto* element = document.createNewChildElement ("VALUE");
            element->setAttribute ("name", properties.getAllKeys()[i]);

            if (auto child = parseXML (properties.getAllValues()[i]))
                element->addChildElement (child.release());
            else
                element->setAttribute ("val", properties.getAllValues()[i]);
        }

        return document;
    }

    void changeListenerCallback (ChangeBroadcaster*) override    { startTimer (3000); }
    void timerCallback() override                                { saveIfNeeded(); }

    PropertiesFile& settings;

    JUCE_DECLARE_NON_COPYABLE (WholeSettingsWriter)
};

//==============================================================================
class StandaloneFilterApp  : public JUCEApplication
]=])
_orvex_replace_once(_app_text "        appProperties.setStorageParameters (options);" [=[        // The settings are saved by a WholeSettingsWriter alone; the PropertiesFile's own writer never runs.
        options.doNotSave = true;
        options.millisecondsBeforeSaving = -1;

        appProperties.setStorageParameters (options);]=])
_orvex_replace_once(_app_text "        mainWindow.reset (createWindow());" [=[        settingsWriter = std::make_unique<WholeSettingsWriter> (*appProperties.getUserSettings());
        mainWindow.reset (createWindow());]=])
_orvex_replace_once(_app_text "        appProperties.saveIfNeeded();" [=[        if (settingsWriter != nullptr)
            settingsWriter->saveIfNeeded();]=])
_orvex_replace_once(_app_text "    ApplicationProperties appProperties;" [=[    ApplicationProperties appProperties;
    std::unique_ptr<WholeSettingsWriter> settingsWriter; // goes before the settings, saving what is left]=])

_orvex_write_if_changed("${_wrapper}" "${_wrapper_text}")
_orvex_write_if_changed("${_common}" "${_common_text}")
_orvex_write_if_changed("${_app}" "${_app_text}")
_orvex_write_if_changed("${_window}" "${_window_text}")

# The VST3 wrapper target compiles the copy instead of the installed file.
get_target_property(_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vst3_sources REPLACE "^${_client_source_dir}/" "${_client_copy_dir}/")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_vst3_sources}")
message(STATUS "VST3 client compiled from ${_client_copy_dir} (run-loop, large-block, buffer-mapping and host-value mends): ${_vst3_sources}")

# So does the standalone application's target.
get_target_property(_standalone_sources juce_audio_plugin_client_Standalone INTERFACE_SOURCES)
list(TRANSFORM _standalone_sources REPLACE "^${_client_source_dir}/" "${_client_copy_dir}/")
set_property(TARGET juce_audio_plugin_client_Standalone PROPERTY INTERFACE_SOURCES "${_standalone_sources}")
message(STATUS "Standalone client compiled from ${_client_copy_dir} (whole settings and state files)")

unset(_wrapper_text)
unset(_common_text)
unset(_app_text)
unset(_window_text)
