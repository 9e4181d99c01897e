# Runs at install time (cmake --install): lays out the desktop integration under
# the prefix chosen then, with the launcher's absolute path written into every
# file-manager action. Expects VELMORA_PACKAGING_SOURCE, VELMORA_MEDIA_SOURCE and
# VELMORA_STAGE_DIR from the install rule that includes it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
# file(INSTALL) adds $DESTDIR to these absolute destinations itself.
set(dest "${prefix}")
set(VELMORA_SHELL "${prefix}/bin/velmora-shell")
set(src "${VELMORA_PACKAGING_SOURCE}")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(executable ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
# A staging directory of this run's own, so that concurrent installs from one
# build tree never read each other's half-written files.
string(RANDOM LENGTH 12 run)
set(stage "${VELMORA_STAGE_DIR}/${run}")

# Fills in @VELMORA_SHELL@ and installs the result as dir/name.
function(velmora_install_template template dir name)
  set(staged "${stage}/${dir}/${name}")
  configure_file("${template}" "${staged}" @ONLY)
  set(perms ${readable})
  if(ARGV3 STREQUAL "EXECUTABLE")
    set(perms ${executable})
  endif()
  file(INSTALL DESTINATION "${dest}/${dir}" TYPE FILE PERMISSIONS ${perms} FILES "${staged}")
endfunction()

velmora_install_template("${src}/velmora.desktop.in" share/applications velmora.desktop)
file(INSTALL DESTINATION "${dest}/share/mime/packages" TYPE FILE RENAME velmora.xml
  FILES "${src}/velmora-mime.xml")
file(INSTALL DESTINATION "${dest}/share/icons/hicolor/256x256/apps" TYPE FILE
  FILES "${VELMORA_MEDIA_SOURCE}/velmora.png")
file(INSTALL DESTINATION "${dest}/share/icons/hicolor/16x16/apps" TYPE FILE RENAME velmora.png
  FILES "${VELMORA_MEDIA_SOURCE}/16x16/app.png")

# Nautilus: the nautilus-python extension, and scripts for where it is absent.
velmora_install_template("${src}/nautilus/velmora-nautilus.py.in" share/nautilus-python/extensions
  velmora-nautilus.py)
foreach(pair "encrypt|Encrypt" "decrypt|Decrypt" "manag-access|Grant New Access" "go-to-ptoral|Go to Portal"
             "bunch-encrpt|Encrypt Selected Files")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 word)
  list(GET pair 1 text)
  velmora_install_template("${src}/nautilus/script-${word}.in" share/velmora/nautilus-scripts "${text}" EXECUTABLE)
endforeach()

# Dolphin service menus: Plasma 6 reads kio/servicemenus (and wants them
# executable), Plasma 5 kservices5/ServiceMenus.
foreach(menu velmora-encrypt velmora-velm velmora-batch)
  velmora_install_template("${src}/dolphin/${menu}.desktop.in" share/kio/servicemenus ${menu}.desktop EXECUTABLE)
  velmora_install_template("${src}/dolphin/${menu}.desktop.in" share/kservices5/ServiceMenus ${menu}.desktop)
endforeach()

# Nemo actions.
foreach(word encrypt decrypt manag-access go-to-ptoral bunch-encrpt)
  velmora_install_template("${src}/nemo/velmora-${word}.nemo_action.in" share/nemo/actions
    velmora-${word}.nemo_action)
endforeach()

# Thunar keeps custom actions in the user's own uca.xml: scripts/install-desktop
# merges these in.
velmora_install_template("${src}/thunar/velmora-uca.xml.in" share/velmora/thunar velmora-uca.xml)

file(REMOVE_RECURSE "${stage}")
