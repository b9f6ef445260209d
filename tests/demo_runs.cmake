# Runs the demo headless with the scripted input of demo-events.txt: it must
# end with 0, and its input scene must have been answered by a click or
# Return, the wheel, the menu and Ctrl (the bits it keeps as "DemoInput").
# The single-instance lock lives in a runtime folder of its own, so a demo
# run elsewhere on the machine does not turn this one away.
file(REMOVE_RECURSE ${CONFIG})
file(MAKE_DIRECTORY ${CONFIG}/run)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy XDG_CONFIG_HOME=${CONFIG}
          XDG_RUNTIME_DIR=${CONFIG}/run TAVORO_EVENT_SCRIPT=${EVENTS} ${TAVORO} ${DEMO}
  RESULT_VARIABLE rc TIMEOUT 80)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo ended with ${rc}")
endif()
file(GLOB_RECURSE stores ${CONFIG}/*%values)
set(found "")
foreach(store ${stores})
  file(STRINGS ${store} lines REGEX "^DemoInput\t")
  if(lines)
    string(REGEX REPLACE "^DemoInput\t[0-9]+\t([0-9]+)%00.*" "\\1" found "${lines}")
  endif()
endforeach()
if(NOT found STREQUAL "15")
  message(FATAL_ERROR "the input scene saw \"${found}\" (want 15: click or Return, wheel, menu, Ctrl)")
endif()
message(STATUS "the demo ended with 0 and its input scene saw every kind of input")
