# Address and undefined-behaviour sanitizers for the whole build (CI runs one such build).
if(TREVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
