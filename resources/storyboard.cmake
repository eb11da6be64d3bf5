# The storyboard "Main": its scenes are copied as they are into the bundle,
# where the program loads them at run time by scene identifier.
file(GLOB veloran_storyboard_scenes CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Main.storyboard/*.ui)
set(veloran_storyboard_dir ${VELORAN_APP_DIR}/Contents/Resources/Main.storyboard)
set(veloran_storyboard_outputs)
foreach(scene IN LISTS veloran_storyboard_scenes)
  get_filename_component(scene_name ${scene} NAME)
  add_custom_command(
    OUTPUT ${veloran_storyboard_dir}/${scene_name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${veloran_storyboard_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${scene} ${veloran_storyboard_dir}/${scene_name}
    DEPENDS ${scene}
    VERBATIM)
  list(APPEND veloran_storyboard_outputs ${veloran_storyboard_dir}/${scene_name})
endforeach()
add_custom_target(veloran_storyboard ALL DEPENDS ${veloran_storyboard_outputs})
