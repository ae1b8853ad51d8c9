# Run at build time with the built program: makes its bash completion script (MODE=completion)
# or its man page from its own help (MODE=man, with help2man).
#   cmake -DMODE=... -DTREVO=<program> -DOUTPUT=<file> [-DHELP2MAN=<help2man>] -P shell_files.cmake
if(MODE STREQUAL "completion")
    execute_process(COMMAND "${TREVO}" completion OUTPUT_FILE "${OUTPUT}.new"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "'trevo completion' failed: ${status}")
    endif()
    file(RENAME "${OUTPUT}.new" "${OUTPUT}")
    return()
endif()

# Each command's --help, as preformatted text in a section of its own after the options.
execute_process(COMMAND "${TREVO}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "'trevo --help' failed: ${status}")
endif()
string(REGEX MATCH "Subcommands:\n([^\n]+\n)+" listing "${help}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${listing}")
set(include "[COMMANDS]\n")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    execute_process(COMMAND "${TREVO}" ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "'trevo ${name} --help' failed: ${status}")
    endif()
    # roff: a backslash is written \e, and a line may not start with a control character.
    string(REPLACE "\\" "\\e" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    string(APPEND include ".SS \"trevo ${name}\"\n.nf\n${text}.fi\n")
endforeach()
string(APPEND include "[FILES]\n"
       ".TP\n.I lib/trevo/nv trevo.so\nThe machine library, beside the installed program.\n"
       "[SEE ALSO]\n.BR sox (1),\n.BR ffmpeg (1),\n.BR lv2apply (1)\n")
file(WRITE "${OUTPUT}.include" "${include}")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
                        --name "side-chain compressor for audio files"
                        --include "${OUTPUT}.include" --output "${OUTPUT}.new" "${TREVO}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed: ${status}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
