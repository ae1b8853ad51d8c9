# Address and undefined-behaviour sanitizers for the whole build (CI runs one such build).
# The vptr check is left out: host and machine share objects across dlopen, and the machine's
# type information is private to the module, so the host has none to check against.
if(TREVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
