@echo off
rem Removes what register.cmd added.
setlocal
set "DIR=%~dp0"
set "CLSID={BFD98515-CD74-48A4-98E2-13D209E3EE4F}"

reg delete "HKCR\*\shellex\ContextMenuHandlers\NimFileContext" /f >nul 2>&1
reg delete "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved" /v "%CLSID%" /f >nul 2>&1
reg delete "HKCR\Velmora.EncryptedFile" /f >nul 2>&1
reg delete "HKCR\.velm" /f >nul 2>&1
regsvr32 /u /s "%DIR%NimFileContext.dll"
exit /b 0
