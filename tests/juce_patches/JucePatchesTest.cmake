# cmake -DMECHANISM=<VantrelJucePatches.cmake> -DWORK=<scratch folder> -P JucePatchesTest.cmake
#
# A made-up module folder with one module whose file ends its lines with CR LF, as the framework's
# do, and patches made against it; each case runs the mechanism as the build would (in a process
# of its own, so that a refusal can be seen) and checks the copy it leaves.

# A failed check is reported and the script goes on; it ends with an error if any failed.
set(failures 0)
macro(fail message)
    message(SEND_ERROR "${message}")
    math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${WORK}")
set(modules "${WORK}/modules")
set(copy "${WORK}/copy")
file(MAKE_DIRECTORY "${modules}/juce_sample/native")
file(WRITE "${modules}/juce_sample/juce_sample.h" "#pragma once\r\n")
file(WRITE "${modules}/juce_sample/native/juce_sample_Reader.cpp"
    "int readSize (const char* data, int size)\r\n{\r\n    return data[size];\r\n}\r\n")
set(original "int readSize (const char* data, int size)\n{\n    return data[size];\n}\n")

# The mechanism's patches: readable text, then the diff.
file(WRITE "${WORK}/bounds.patch" "Reads the last byte instead of the one past it.

--- a/juce_sample/native/juce_sample_Reader.cpp
+++ b/juce_sample/native/juce_sample_Reader.cpp
@@ -1,4 +1,4 @@
 int readSize (const char* data, int size)
 {
-    return data[size];
+    return size > 0 ? data[size - 1] : 0;
 }
")
file(WRITE "${WORK}/stale.patch" "Made against another version of the module.

--- a/juce_sample/native/juce_sample_Reader.cpp
+++ b/juce_sample/native/juce_sample_Reader.cpp
@@ -1,4 +1,4 @@
 int readSize (const char* data, unsigned size)
 {
-    return data[size];
+    return data[size - 1];
 }
")
file(WRITE "${WORK}/elsewhere.patch" "Names a module that is not there.

--- a/juce_missing/juce_missing.h
+++ b/juce_missing/juce_missing.h
@@ -1 +1,2 @@
 #pragma once
+#define MISSING 1
")

function(run_mechanism patches out_result out_output)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DMODULES=${modules}" "-DCOPY=${copy}" "-DPATCHES=${patches}"
        -P "${MECHANISM}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # CMake wraps the lines of its messages: the words are compared with single spaces.
    string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
    set(${out_result} "${result}" PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(patched_file "${copy}/juce_sample/native/juce_sample_Reader.cpp")

# 1. A patch that applies: the copy has the change (with plain LF endings); the module does not.
run_mechanism("${WORK}/bounds.patch" result output)
if(NOT result EQUAL 0)
    fail("a patch that applies was refused: ${output}")
endif()
file(READ "${patched_file}" text)
string(FIND "${text}" "data[size - 1]" change)
if(change EQUAL -1)
    fail("the copy lacks the patch's change: ${text}")
endif()
string(FIND "${text}" "\r" cr)
if(NOT cr EQUAL -1)
    fail("the patched copy still has CR LF endings")
endif()
if(NOT EXISTS "${copy}/juce_sample/juce_sample.h")
    fail("the module's other files were not copied")
endif()
file(READ "${modules}/juce_sample/native/juce_sample_Reader.cpp" system)
string(REPLACE "\r\n" "\n" system "${system}")
if(NOT system STREQUAL original)
    fail("the system's module was changed")
endif()

# 2. Run again with nothing changed: the copy is left as it is (its build stays valid).
file(WRITE "${copy}/left-alone" "")
run_mechanism("${WORK}/bounds.patch" result output)
if(NOT result EQUAL 0)
    fail("the second run failed: ${output}")
endif()
if(NOT EXISTS "${copy}/left-alone")
    fail("the copy was made again although nothing changed")
endif()

# 3. A changed module file: the copy is made again.
file(WRITE "${modules}/juce_sample/juce_sample.h" "#pragma once\r\n// changed\r\n")
run_mechanism("${WORK}/bounds.patch" result output)
if(NOT result EQUAL 0)
    fail("the run after a module change failed: ${output}")
endif()
if(EXISTS "${copy}/left-alone")
    fail("the copy was kept although the module changed")
endif()

# 4. A patch that no longer applies stops with a message that names it, and leaves no copy.
run_mechanism("${WORK}/bounds.patch;${WORK}/stale.patch" result output)
if(result EQUAL 0)
    fail("a patch that does not apply was accepted")
endif()
if(NOT output MATCHES "Framework patch stale\\.patch no longer applies")
    fail("the refusal does not name the patch: ${output}")
endif()
if(EXISTS "${copy}")
    fail("a half-patched copy was left behind")
endif()

# 5. A patch of a module that is not there.
run_mechanism("${WORK}/elsewhere.patch" result output)
if(result EQUAL 0)
    fail("a patch of a missing module was accepted")
endif()
if(NOT output MATCHES "changes the module juce_missing, which is not in")
    fail("the refusal does not name the missing module: ${output}")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) failed")
endif()
message(STATUS "framework patch mechanism: all checks passed")
