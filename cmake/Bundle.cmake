# Lays out <dir>/Contents/{Info.plist,MacOS/<target>,Resources} for a program.
function(veloran_bundle target dir identifier)
  set(BUNDLE_IDENTIFIER ${identifier})
  set(BUNDLE_EXECUTABLE ${target})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${dir}/Contents/Info.plist @ONLY)
  file(MAKE_DIRECTORY ${dir}/Contents/Resources)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir}/Contents/MacOS)
endfunction()
