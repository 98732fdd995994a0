# Fails the build when the library given as LIB needs a Qt library or does not
# export PluginMain. Run after each link of the plug-in:
#   cmake -DLIB=<file> -DOBJDUMP=<objdump> -P CheckNoQt.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic section of ${LIB}")
endif()
string(REGEX MATCHALL "NEEDED[ \t]+[^\n]+" needed "${headers}")
foreach(entry IN LISTS needed)
  if(entry MATCHES "[Qq]t[0-9]*")
    message(FATAL_ERROR "${LIB} must not link Qt, but has ${entry}")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -T ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT symbols MATCHES "[ \t]PluginMain\n")
  message(FATAL_ERROR "${LIB} does not export PluginMain unmangled")
endif()
