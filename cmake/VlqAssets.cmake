# The page's files embedded into the shell: every file of web/ is compressed with brotli into a
# generated C++ table (tools/embed_assets.cpp), with the content-security-policy hash of each
# script file. A file web/<name>.in is first configured with the build settings (@VLQ_…@) and
# embedded as /<name>. The window icon comes from packaging/icons/32x32.png.

add_executable(vlq_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(vlq_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(VLQ_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(VLQ_ICON_PNG ${PROJECT_SOURCE_DIR}/packaging/icons/32x32.png)
file(GLOB_RECURSE vlq_web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${VLQ_WEB_DIR}/*)
list(SORT vlq_web_files)

set(vlq_asset_list "")
set(vlq_asset_deps "")
foreach(file IN LISTS vlq_web_files)
  file(RELATIVE_PATH rel ${VLQ_WEB_DIR} ${file})
  if(rel MATCHES "(^|/)\\.")  # editor and system files (.DS_Store, .swp)
    continue()
  endif()
  if(rel MATCHES "\\.in$")
    string(REGEX REPLACE "\\.in$" "" rel ${rel})
    set(out ${VLQ_GENERATED_DIR}/web/${rel})
    configure_file(${file} ${out} @ONLY)
    set(file ${out})
  endif()
  if(rel MATCHES " ")
    message(FATAL_ERROR "web/${rel}: page file names may not hold spaces")
  endif()
  string(APPEND vlq_asset_list "asset /${rel} ${file}\n")
  list(APPEND vlq_asset_deps ${file})
endforeach()
string(APPEND vlq_asset_list "icon ${VLQ_ICON_PNG}\n")

set(vlq_list_file ${VLQ_GENERATED_DIR}/assets.list)
file(WRITE ${vlq_list_file}.tmp "${vlq_asset_list}")
configure_file(${vlq_list_file}.tmp ${vlq_list_file} COPYONLY)

set(vlq_assets_cpp ${VLQ_GENERATED_DIR}/assets_table.cpp)
add_custom_command(
  OUTPUT ${vlq_assets_cpp}
  COMMAND vlq_embed_assets ${vlq_list_file} ${vlq_assets_cpp}
  DEPENDS vlq_embed_assets ${vlq_list_file} ${vlq_asset_deps} ${VLQ_ICON_PNG}
  COMMENT "Embedding the page's files"
  VERBATIM)
target_sources(vlq_shell PRIVATE ${vlq_assets_cpp})
