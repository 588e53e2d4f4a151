# The updater's build settings: its manifest endpoint, the minisign public key its packages are
# verified against, and the package kind this build records. They are compiled into the program
# as the updater's configuration section (generated/updater_build.h).

set(VLQ_UPDATER_ENDPOINT "http://127.0.0.1:8787/api/submit/rararod/latest.json" CACHE STRING
  "update manifest URL (https; http only on 127.0.0.1 or localhost)")
set(VLQ_UPDATER_PUBKEY "" CACHE STRING
  "base64 text of the minisign public-key file of the update packages; empty: a key pair made in the build folder")
set(VLQ_PACKAGE_KIND "" CACHE STRING "package kind this build is shipped as: empty, appimage, deb or rpm")
set_property(CACHE VLQ_PACKAGE_KIND PROPERTY STRINGS "" appimage deb rpm)

if(NOT VLQ_PACKAGE_KIND MATCHES "^(|appimage|deb|rpm)$")
  message(FATAL_ERROR "VLQ_PACKAGE_KIND must be empty, appimage, deb or rpm (not '${VLQ_PACKAGE_KIND}')")
endif()
if(NOT VLQ_UPDATER_ENDPOINT MATCHES "^[A-Za-z0-9:/?#@!$&'()*+,;=%._~{}-]+$")
  message(FATAL_ERROR "VLQ_UPDATER_ENDPOINT must be a URL without quotes, backslashes, spaces or control characters")
endif()

# Only loopback may be reached over http: the demo service. Any other http endpoint would let a
# network attacker offer any signed package.
string(TOLOWER "${VLQ_UPDATER_ENDPOINT}" vlq_endpoint_lower)
set(VLQ_UPDATER_INSECURE_TRANSPORT false)
if(vlq_endpoint_lower MATCHES "^http://(127\\.0\\.0\\.1|localhost)(:[0-9]+)?(/|$)")
  set(VLQ_UPDATER_INSECURE_TRANSPORT true)
elseif(vlq_endpoint_lower MATCHES "^http:")
  message(FATAL_ERROR "VLQ_UPDATER_ENDPOINT: http is allowed only on 127.0.0.1 or localhost; use https")
elseif(NOT vlq_endpoint_lower MATCHES "^https://")
  message(FATAL_ERROR "VLQ_UPDATER_ENDPOINT must be an https URL")
endif()

# Without a deployment key the build makes its own key pair (never in the source tree); the demo
# service signs its packages with the secret key (VLQ_DEMO_UPDATE_KEY, set by scripts/run and the
# end-to-end tests).
set(VLQ_UPDATER_KEY_DIR ${CMAKE_BINARY_DIR}/updater-key)
set(vlq_pubkey "${VLQ_UPDATER_PUBKEY}")
if(vlq_pubkey STREQUAL "")
  find_program(VLQ_MINISIGN minisign REQUIRED)
  if(NOT EXISTS ${VLQ_UPDATER_KEY_DIR}/minisign.pub OR NOT EXISTS ${VLQ_UPDATER_KEY_DIR}/minisign.key)
    file(MAKE_DIRECTORY ${VLQ_UPDATER_KEY_DIR})
    file(REMOVE ${VLQ_UPDATER_KEY_DIR}/minisign.pub ${VLQ_UPDATER_KEY_DIR}/minisign.key)
    execute_process(COMMAND ${VLQ_MINISIGN} -G -W -p ${VLQ_UPDATER_KEY_DIR}/minisign.pub
                            -s ${VLQ_UPDATER_KEY_DIR}/minisign.key
                    RESULT_VARIABLE vlq_keygen OUTPUT_QUIET ERROR_VARIABLE vlq_keygen_error)
    if(NOT vlq_keygen EQUAL 0)
      message(FATAL_ERROR "minisign could not make the update key pair: ${vlq_keygen_error}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 ${VLQ_UPDATER_KEY_DIR}/minisign.pub
                  OUTPUT_VARIABLE vlq_pubkey RESULT_VARIABLE vlq_b64 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT vlq_b64 EQUAL 0)
    message(FATAL_ERROR "cannot read ${VLQ_UPDATER_KEY_DIR}/minisign.pub")
  endif()
endif()
if(NOT vlq_pubkey MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VLQ_UPDATER_PUBKEY must be base64 text")
endif()

set(vlq_section "{}")
string(JSON vlq_section SET "${vlq_section}" active true)
string(JSON vlq_section SET "${vlq_section}" dialog false)
string(JSON vlq_section SET "${vlq_section}" endpoints "[\"${VLQ_UPDATER_ENDPOINT}\"]")
string(JSON vlq_section SET "${vlq_section}" pubkey "\"${vlq_pubkey}\"")
string(JSON vlq_section SET "${vlq_section}" windows "{\"installMode\": \"passive\"}")
if(VLQ_UPDATER_INSECURE_TRANSPORT)
  string(JSON vlq_section SET "${vlq_section}" dangerousInsecureTransportProtocol true)
endif()
set(VLQ_UPDATER_CONFIG_JSON "${vlq_section}")

set(VLQ_UPDATER_PAGE_JS ${PROJECT_SOURCE_DIR}/src/updater/updater_page.js)
file(READ ${VLQ_UPDATER_PAGE_JS} VLQ_UPDATER_PAGE_SCRIPT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VLQ_UPDATER_PAGE_JS})
configure_file(${PROJECT_SOURCE_DIR}/src/updater/updater_build.h.in ${CMAKE_BINARY_DIR}/generated/updater_build.h @ONLY)
