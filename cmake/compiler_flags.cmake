# Warnings for every target of the project; -Werror only where CI asks for it.
add_compile_options(-Wall -Wextra)
if(TREVO_WERROR)
    add_compile_options(-Werror)
endif()

# The signal and parameter code has fixed rounding points: no contraction into fused
# multiply-adds and no fast-math, whatever the compiler's defaults.
function(trevo_exact_arithmetic target)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
