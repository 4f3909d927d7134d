# The key directory, the relay and the witness as Debian packages (`make services-deb`,
# packaging/build_services_deb.sh): hushbox-directory, hushbox-relay and hushbox-witness, each
# with its binary, a hardened systemd unit and its options in /etc/default; the relay also with the
# tor snippet that publishes it as an onion service. They are the components of a second CPack
# configuration, so the desktop client's package stays as it is.
set(SERVICES_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
foreach(service directory relay witness)
  install(TARGETS hushbox-${service} RUNTIME DESTINATION bin COMPONENT ${service})
  install(FILES ${SERVICES_PACKAGING}/hushbox-${service}.service DESTINATION lib/systemd/system COMPONENT ${service})
  install(FILES ${SERVICES_PACKAGING}/hushbox-${service}.default DESTINATION /etc/default
          RENAME hushbox-${service} COMPONENT ${service})
  install(FILES ${PACKAGING_SOURCE}/copyright ${PACKAGING_OUTPUT}/doc/changelog.gz
          DESTINATION share/doc/hushbox-${service} COMPONENT ${service})
endforeach()
install(FILES ${SERVICES_PACKAGING}/hushbox-relay.torrc DESTINATION /etc/tor/torrc.d
        RENAME hushbox-relay.conf COMPONENT relay)
configure_file(${SERVICES_PACKAGING}/CPackServicesConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackServicesConfig.cmake @ONLY)
