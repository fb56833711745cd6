; The Windows installer: the folder scripts/windows-build lays out, installed into Program Files,
; with Start-menu entries and an uninstaller. Built by scripts/windows-build:
;   makensis -DVERSION=3.0.0.1 -DSOURCE=folder -DOUTFILE=setup.exe -DFILELIST=uninstall-files.nsh
; Silent: setup.exe /S [/D=folder], uninstall.exe /S.
; 64-bit like the programs it installs (and so it runs where only 64-bit Windows programs run).
Target amd64-unicode
!include "MUI2.nsh"

!define PRODUCT "Halvane Bridge"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvaneBridge"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define MUI_ICON "${SOURCE}\halvane-bridge.ico"
!define MUI_UNICON "${SOURCE}\halvane-bridge.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\halvane-bridge.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "${PRODUCT}"
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvane-bridge.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; The programs keep halvane_bridge.ini and their log in the folder they start in, which
    ; Program Files is not for: the shortcuts start them in the user's own folder.
    SetShellVarContext current
    CreateDirectory "$LOCALAPPDATA\${PRODUCT}"
    SetOutPath "$LOCALAPPDATA\${PRODUCT}"
    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\halvane-bridge.exe" "" "$INSTDIR\halvane-bridge.ico"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (console server).lnk" "$INSTDIR\halvane-bridge-server.exe" "" "$INSTDIR\halvane-bridge.ico"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (console server).lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"

    !include "${FILELIST}"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: whatever else the folder holds stays. The user's settings and logs in
    ; their own folder stay too.
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd
