# Runs a fresh copy of the demo headless, with settings and an instance lock
# of its own (so other runs of the demo at the same time, and the saves it
# leaves behind, cannot change what this run does), and with the scripted
# input of demo-events.txt. A loose "update" folder makes it a development
# run, where a script error shows its box; the box is answered Cancel, which
# ends the run with 255. It must end with 0, and its input scene must have
# been answered by a click or Return, the wheel, the menu and Ctrl (the bits
# it keeps in the settings key as "DemoInput").
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run ${WORK}/pictures)
file(COPY ${DEMO}/ DESTINATION ${WORK}/game)
file(WRITE ${WORK}/game/update/readme.txt "development run\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy TAVORO_BOX_ANSWER=cancel
          XDG_CONFIG_HOME=${WORK}/config XDG_RUNTIME_DIR=${WORK}/run XDG_PICTURES_DIR=${WORK}/pictures
          TAVORO_EVENT_SCRIPT=${EVENTS}
          ${TAVORO} ${WORK}/game
  RESULT_VARIABLE rc TIMEOUT 80)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo ended with ${rc}")
endif()
file(GLOB_RECURSE stores ${WORK}/config/*%values)
# The number a scene left in the settings key under that name, or "".
function(stored_value name out)
  set(value "")
  foreach(store ${stores})
    file(STRINGS ${store} lines REGEX "^${name}\t")
    if(lines)
      string(REGEX REPLACE "^${name}\t[0-9]+\t([0-9]+)%00.*" "\\1" value "${lines}")
    endif()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
stored_value(DemoInput found)
if(NOT found STREQUAL "15")
  message(FATAL_ERROR "the input scene saw \"${found}\" (want 15: click or Return, wheel, menu, Ctrl)")
endif()
# The choice scene's choice was clicked (bit 1 of "DemoScreen"), and F5 saved the screen.
stored_value(DemoScreen screen)
if(NOT screen MATCHES "^[0-9]+$")
  set(screen 0)
endif()
math(EXPR clicked "${screen} & 1")
if(NOT clicked)
  message(FATAL_ERROR "the choice scene saw \"${screen}\" (want a clicked choice)")
endif()
file(GLOB_RECURSE captures ${WORK}/demo_capture.bmp)
if(NOT captures)
  message(FATAL_ERROR "F5 wrote no demo_capture.bmp")
endif()
message(STATUS "the demo ended with 0 and its input scene saw every kind of input")
