# The back end is one static library (vlqlib) made of one object library per subsystem folder,
# so a subsystem's tests compile only what they need. Every .cpp under src/<folder>/ belongs to
# the folder's part; src/main.cpp is the executable alone.

set(VLQ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# vlq_part(<folder> [DEPS <parts or targets>...])
function(vlq_part folder)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  set(target vlq_${folder})
  if(srcs)
    add_library(${target} STATIC ${srcs} ${P_UNPARSED_ARGUMENTS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${VLQ_GENERATED_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${VLQ_GENERATED_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
endfunction()

vlq_part(core DEPS nlohmann_json::nlohmann_json Threads::Threads)
vlq_part(bridge DEPS vlq_core PkgConfig::SODIUM)
vlq_part(settings DEPS vlq_bridge PkgConfig::SODIUM)
vlq_part(audio DEPS vlq_bridge PkgConfig::SDL2 PkgConfig::MPG123 PkgConfig::CURL)
vlq_part(overlay DEPS vlq_bridge Boost::url Boost::headers PkgConfig::CURL)
# The overlay pages are embedded into the program by the assembler (.incbin).
file(GLOB vlq_overlay_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/overlay/*)
target_compile_definitions(vlq_overlay PRIVATE VLQ_OVERLAY_ASSET_DIR="${PROJECT_SOURCE_DIR}/overlay")
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/overlay/overlay_assets.cpp
  TARGET_DIRECTORY vlq_overlay PROPERTIES OBJECT_DEPENDS "${vlq_overlay_files}")
vlq_part(auth DEPS vlq_bridge Boost::url Boost::headers)
vlq_part(mpris DEPS vlq_bridge PkgConfig::GIO)
vlq_part(shell DEPS vlq_bridge PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::APPINDICATOR PkgConfig::BROTLI PkgConfig::SODIUM)
vlq_part(updater DEPS vlq_bridge Boost::url Boost::headers PkgConfig::CURL PkgConfig::SODIUM PkgConfig::LIBZIP)
include(${CMAKE_CURRENT_LIST_DIR}/VlqAssets.cmake)
# app wires every subsystem together: run(), setup_app, the command table.
vlq_part(app DEPS vlq_settings vlq_audio vlq_overlay vlq_auth vlq_mpris vlq_shell vlq_updater)

add_library(vlqlib INTERFACE)
target_link_libraries(vlqlib INTERFACE vlq_app)
