# quorva_wayland_protocol(<target> <xml>)
# Generates the client header and the glue code of a Wayland protocol description with
# wayland-scanner at build time, and builds them into <target>, which includes the header
# as "<name>-client-protocol.h". The caller links <target> to wayland-client.
function(quorva_wayland_protocol target xml)
    if(NOT QUORVA_WAYLAND_SCANNER)
        find_package(PkgConfig REQUIRED)
        pkg_get_variable(QUORVA_WAYLAND_SCANNER wayland-scanner wayland_scanner)
    endif()
    get_filename_component(name ${xml} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland)
    add_custom_command(
        OUTPUT ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${QUORVA_WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client-protocol.h
        COMMAND ${QUORVA_WAYLAND_SCANNER} private-code ${xml} ${out}/${name}-protocol.c
        DEPENDS ${xml}
        VERBATIM)
    target_sources(${target} PRIVATE ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c)
    target_include_directories(${target} PRIVATE ${out})
endfunction()
