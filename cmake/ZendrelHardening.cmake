# Hardening of the shipped module: compile and link flags applied to the
# module target and its objects. A sanitized build (ZENDREL_SANITIZE) gets the
# stack protector only.

function(zendrel_harden target)
  if(WIN32 OR APPLE OR MSVC)
    return()
  endif()

  set(compile_options -fstack-protector-strong)
  if(NOT ZENDREL_SANITIZE)
    # Checked string and memory calls need optimisation to see object sizes;
    # the sanitizers check the same calls better and object to the checked
    # variants, so they are left out there.
    list(APPEND compile_options
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  # The objects are compiled once for the module and the unit tests, so the
  # flags go where the code is compiled, not only on the module.
  foreach(each IN ITEMS ${target} zendrel_driver_objects)
    if(TARGET ${each})
      set_property(TARGET ${each} PROPERTY POSITION_INDEPENDENT_CODE ON)
      target_compile_options(${each} PRIVATE ${compile_options})
    endif()
  endforeach()

  # Relocations resolved at load and then made read-only, and a stack that
  # cannot run code. A text relocation would leave code pages writable, so
  # one fails the link.
  target_link_options(${target} PRIVATE
    "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack" "LINKER:-z,text")
endfunction()
