# JUCE 7.0.5's Linux VST3 client shares one event handler among all editors of the module. It keeps
# the host's run loops in a multiset, one entry per open editor, and when an editor closes it erases
# its run loop by key: every entry of that run loop goes at once, the handler detaches from the host,
# and the editors still open freeze (no repaint, no timer, no mouse) until another editor opens.
#
# The build compiles the client from a copy of the module in which that one erase removes a single
# entry. The copy is made at configure time; configuring fails if the line is not found as expected,
# so a different JUCE version cannot slip through unpatched. A file of the copy is written only when
# its content changes, so that configuring again leaves the client and the plug-in as they are built.

set(_client_source_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_client_copy_root "${CMAKE_BINARY_DIR}/juce-patched")
set(_client_copy_dir "${_client_copy_root}/juce_audio_plugin_client")
set(_wrapper_relative "VST3/juce_VST3_Wrapper.cpp")
set(_wrapper "${_client_copy_dir}/${_wrapper_relative}")

# Every file of the module but the wrapper. file(COPY) skips a file whose copy has the same time stamp
# and gives each copy its original's time stamp: the compiler then takes a header reached both through
# the copy and through the installed module for one file (same content and time), as #pragma once
# needs. Files that the module no longer has go.
file(COPY "${_client_source_dir}" DESTINATION "${_client_copy_root}" PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)
file(GLOB_RECURSE _client_files RELATIVE "${_client_source_dir}" "${_client_source_dir}/*")
file(GLOB_RECURSE _copied_files RELATIVE "${_client_copy_dir}" "${_client_copy_dir}/*")
list(REMOVE_ITEM _copied_files ${_client_files})
foreach(_file IN LISTS _copied_files)
    file(REMOVE "${_client_copy_dir}/${_file}")
endforeach()

file(READ "${_client_source_dir}/${_wrapper_relative}" _wrapper_text)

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
set(_written_text "")
if(EXISTS "${_wrapper}")
    file(READ "${_wrapper}" _written_text)
endif()
if(NOT _written_text STREQUAL _wrapper_text)
    file(WRITE "${_wrapper}" "${_wrapper_text}")
endif()

# The VST3 wrapper target compiles the copy instead of the installed file.
get_target_property(_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vst3_sources REPLACE "^${_client_source_dir}/" "${_client_copy_dir}/")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_vst3_sources}")
message(STATUS "VST3 client compiled from ${_client_copy_dir} (run-loop fix): ${_vst3_sources}")

unset(_wrapper_text)
unset(_written_text)
