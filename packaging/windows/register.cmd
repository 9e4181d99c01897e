@echo off
rem Registers the Velmora installation in this script's directory with the
rem Windows shell (run as administrator, or as the installer's last step):
rem   1. the NimFileContext COM class (its own DllRegisterServer),
rem   2. the class as the context-menu handler for files, approved,
rem   3. ".velm" files opened by Velmora.exe with the double-click command.
setlocal
set "DIR=%~dp0"
set "CLSID={BFD98515-CD74-48A4-98E2-13D209E3EE4F}"

regsvr32 /s "%DIR%NimFileContext.dll"
if errorlevel 1 exit /b 1
reg add "HKCR\*\shellex\ContextMenuHandlers\NimFileContext" /ve /d "%CLSID%" /f >nul
if errorlevel 1 exit /b 2
reg add "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved" /v "%CLSID%" /d "Nimbrel Context Menu" /f >nul
if errorlevel 1 exit /b 3
reg add "HKCR\.velm" /ve /d "Velmora.EncryptedFile" /f >nul
if errorlevel 1 exit /b 4
reg add "HKCR\Velmora.EncryptedFile" /ve /d "Velmora encrypted file" /f >nul
if errorlevel 1 exit /b 5
reg add "HKCR\Velmora.EncryptedFile\DefaultIcon" /ve /d "%DIR%media\32x32\app.ico" /f >nul
if errorlevel 1 exit /b 6
reg add "HKCR\Velmora.EncryptedFile\shell\open\command" /ve /d "\"%DIR%Velmora.exe\" --double-click -f \"%%1\"" /f >nul
if errorlevel 1 exit /b 7
exit /b 0
