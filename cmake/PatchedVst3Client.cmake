# JUCE 7.0.5's Linux VST3 client shares one event handler among all editors of the module. It keeps
# the host's run loops in a multiset, one entry per open editor, and when an editor closes it erases
# its run loop by key: every entry of that run loop goes at once, the handler detaches from the host,
# and the editors still open freeze (no repaint, no timer, no mouse) until another editor opens.
#
# The build compiles the client from a copy of the module in which that one erase removes a single
# entry. The copy is made at configure time; configuring fails if the line is not found as expected,
# so a different JUCE version cannot slip through unpatched.

set(_client_source_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_client_copy_root "${CMAKE_BINARY_DIR}/juce-patched")
set(_client_copy_dir "${_client_copy_root}/juce_audio_plugin_client")

file(REMOVE_RECURSE "${_client_copy_dir}")
file(COPY "${_client_source_dir}" DESTINATION "${_client_copy_root}")

set(_wrapper "${_client_copy_dir}/VST3/juce_VST3_Wrapper.cpp")
file(READ "${_wrapper}" _wrapper_text)

set(_erase_all "refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });")
set(_erase_one "refreshAttachedEventLoop ([this, runLoop]
            {
                // One editor closed: forget one registration of its run loop, not all of them.
                if (const auto it = hostRunLoops.find (runLoop); it != hostRunLoops.end())
                    hostRunLoops.erase (it);
            });")

string(FIND "${_wrapper_text}" "${_erase_all}" _first)
string(FIND "${_wrapper_text}" "${_erase_all}" _last REVERSE)
if(_first EQUAL -1 OR NOT _first EQUAL _last)
    message(FATAL_ERROR "The VST3 client's run-loop erase was not found exactly once in ${_client_source_dir}; "
                        "check whether this JUCE version still needs the patch in ${CMAKE_CURRENT_LIST_FILE}.")
endif()

string(REPLACE "${_erase_all}" "${_erase_one}" _wrapper_text "${_wrapper_text}")
file(WRITE "${_wrapper}" "${_wrapper_text}")

# The VST3 wrapper target compiles the copy instead of the installed file.
get_target_property(_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vst3_sources REPLACE "^${_client_source_dir}/" "${_client_copy_dir}/")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_vst3_sources}")
message(STATUS "VST3 client compiled from ${_client_copy_dir} (run-loop fix): ${_vst3_sources}")

unset(_wrapper_text)
