# Service logos: address rules and brand table, the picture cache behind the "logos" image
# provider, and the QML items ServiceLogo, LetterAvatar and KestrimLogo.
target_sources(kestrim_ui PRIVATE
  service_icons.cpp service_icons.h
  logo_cache.cpp logo_cache.h
)
# The QML files sit at the module's root, beside its C++ types.
set(kestrim_logo_qml qml/ServiceLogo.qml qml/LetterAvatar.qml qml/KestrimLogo.qml)
foreach(file IN LISTS kestrim_logo_qml)
  get_filename_component(alias ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${alias})
endforeach()
qt_target_qml_sources(kestrim_ui QML_FILES ${kestrim_logo_qml})
