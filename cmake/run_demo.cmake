# Runs vostrel on the sample in a fresh folder, answering the prompt with
# "sample.dol", and shows the dialogue as a user would see it.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${SAMPLES}/vostrel.bin" "${SAMPLES}/sample.sms" DESTINATION "${WORK}")
file(WRITE "${WORK}/answer.txt" "sample.dol\n")

execute_process(
  COMMAND ${EMULATOR} "${VOSTREL}" sample.sms
  WORKING_DIRECTORY "${WORK}"
  INPUT_FILE "${WORK}/answer.txt"
  OUTPUT_VARIABLE dialogue
  RESULT_VARIABLE status)
file(REMOVE "${WORK}/answer.txt")

string(REPLACE "\r\n" "\n" dialogue "${dialogue}")
string(REPLACE "(Example: vostrel.dol)\n" "(Example: vostrel.dol)\nsample.dol\n" dialogue "${dialogue}")
message("\n${WORK}$ vostrel sample.sms\n${dialogue}exit status ${status}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo run failed")
endif()
file(SIZE "${WORK}/sample.dol" size)
file(SIZE "${WORK}/vostrel.bin" template_size)
math(EXPR expected "${template_size} - 4 + 524288")
message("sample.dol: ${size} bytes (template ${template_size} - 4 + ROM area 524288)\n")
if(NOT size EQUAL expected)
  message(FATAL_ERROR "sample.dol has ${size} bytes, expected ${expected}")
endif()
