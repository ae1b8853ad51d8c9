# Address and undefined-behaviour sanitizers for the whole build (CI runs one such build).
# The vptr check is left out: host and machine share objects across dlopen, and the machine's
# type information is private to the module, so the host has none to check against.
if(TREVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# ThreadSanitizer for the whole build (scripts/tsan.sh runs the concurrency tests with it);
# it cannot share a build with the address sanitizer.
option(TREVO_TSAN "Build with the thread sanitizer" OFF)
if(TREVO_TSAN)
    if(TREVO_SANITIZE)
        message(FATAL_ERROR "TREVO_TSAN and TREVO_SANITIZE exclude each other")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
