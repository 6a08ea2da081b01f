; The per-user installer of snip_app for Windows (made by scripts/windows/package.sh).
; Installs into the user's own programs folder without asking for administrator rights, adds a
; Start menu entry and an entry in "Apps & features"; the uninstaller removes exactly the files
; it installed, the entries, and the folder when nothing else is left in it. The user's own data
; (the login file, the result cache, saved documents) is never touched.
;
;
; The finish page offers "Khởi động cùng hệ thống", unticked; ticked (or /AUTOSTART given to a
; silent install) it writes the program's Run value and its own setting, as the program's
; settings dialog does, so that the dialog shows the truth. The uninstaller removes the Run value.
;
; Defines: VERSION, DISPLAY_NAME, FILES (File commands), REMOVAL (Delete/RMDir commands), OUTFILE.
Unicode true
Target amd64-unicode  ; a 64-bit installer: the program is 64-bit, and so is every Windows it runs on
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define APP_ID "SnipApp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The same value name as the program's (src/app/platform/autostart_windows.cpp), and where Qt's
; QSettings keeps the program's "start/with_system" (a true value is stored as the text "true").
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "snip_app"
!define SETTINGS_KEY "Software\snip_app\snip_app\start"

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_ID}"
InstallDirRegKey HKCU "Software\${APP_ID}" "InstallDir"
BrandingText "${DISPLAY_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${DISPLAY_NAME}"
VIAddVersionKey "FileDescription" "${DISPLAY_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${DISPLAY_NAME}"

!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Khởi động cùng hệ thống"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartWithSystem
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function StartWithSystem
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\snip_app.exe" --background'
    WriteRegStr HKCU "${SETTINGS_KEY}" "with_system" "true"
FunctionEnd

; A silent install shows no finish page: /AUTOSTART ticks its box.
Function .onInstSuccess
    IfSilent 0 done
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AUTOSTART" $1
    IfErrors done
    Call StartWithSystem
    done:
FunctionEnd

Section "Install"
    SetShellVarContext current
    !include "${FILES}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${DISPLAY_NAME}.lnk" "$INSTDIR\snip_app.exe"
    WriteRegStr HKCU "Software\${APP_ID}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\snip_app.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\${DISPLAY_NAME}.lnk"
    !include "${REMOVAL}"
    Delete "$INSTDIR\uninstall.exe"
    SetOutPath "$TEMP"
    RMDir "$INSTDIR"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\${APP_ID}"
SectionEnd
