# The sources of the platform layer, for the main build and the Windows build of the shell
# extension. Each *Linux.cpp / *Windows.cpp source compiles to nothing on the other system.
set(platform_sources
  DataProtectionLinux.cpp
  DataProtectionWindows.cpp
  Desktop.cpp
  DesktopLinux.cpp
  DesktopWindows.cpp
  FilesLinux.cpp
  FilesWindows.cpp
  OutputFileLinux.cpp
  OutputFileWindows.cpp
  PathsLinux.cpp
  PathsWindows.cpp
  PosixSupport.cpp
  ProcessesLinux.cpp
  ProcessesWindows.cpp
  UserSharedRecordLinux.cpp
  UserSharedRecordWindows.cpp
  VersionLinux.cpp
  VersionWindows.cpp
  WindowsSupport.cpp
)
