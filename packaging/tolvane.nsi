; The Windows installer, built by scripts/package.sh setup with Debian's NSIS:
;   makensis -DVERSION=0.1 -DVERSION4=0.1.0.0 -DSOURCE=<tree> -DFILES=<the zip's files> \
;            -DOUTFILE=<exe> tolvane.nsi
; Installs Tolvane.exe, tolvanectl.exe and the catalogues under Program Files, with a
; Start-menu entry and an entry in the system's list of programs. The uninstaller removes
; exactly what was installed; the stored settings (HKLM\Software\Quarn, which Store writes)
; stay unless "Stored settings" is ticked, or /REMOVESETTINGS is given to a silent uninstall.
Unicode true
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"
!define SETTINGS_KEY "Software\Quarn"

Name "Tolvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Tolvane"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware false

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "Tolvane"
VIAddVersionKey /LANG=0 "CompanyName" "The Tolvane developers"
VIAddVersionKey /LANG=0 "FileDescription" "Tolvane setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 The Tolvane developers, MIT License"

!define MUI_ICON "${SOURCE}\data\icons\org.quarn.Tolvane.ico"
!define MUI_UNICON "${SOURCE}\data\icons\org.quarn.Tolvane.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tolvane.exe"
!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString SettingsName ${LANG_ENGLISH} "Stored settings"
LangString SettingsName ${LANG_GERMAN} "Gespeicherte Einstellungen"
LangString ProgramName ${LANG_ENGLISH} "Tolvane"
LangString ProgramName ${LANG_GERMAN} "Tolvane"

Section "Tolvane" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${FILES}\Tolvane.exe"
    File "${FILES}\tolvanectl.exe"
    File "${FILES}\README.txt"
    File "${FILES}\LICENSE.txt"
    SetOutPath "$INSTDIR\locale\de\LC_MESSAGES"
    File "${FILES}\locale\de\LC_MESSAGES\default.mo"
    File "${FILES}\locale\de\LC_MESSAGES\cport.mo"
    SetOutPath "$INSTDIR"

    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\Tolvane.lnk" "$INSTDIR\Tolvane.exe" "" "$INSTDIR\Tolvane.exe" 0

    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Tolvane"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "The Tolvane developers"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Tolvane.exe,0"
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

; What the installer put there, file by file: nothing else in the folder is touched, and a
; folder goes only when it is empty.
Section "un.$(ProgramName)" SecUnProgram
    SectionIn RO
    SetShellVarContext all
    Delete "$SMPROGRAMS\Tolvane.lnk"
    Delete "$INSTDIR\Tolvane.exe"
    Delete "$INSTDIR\tolvanectl.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\locale\de\LC_MESSAGES\default.mo"
    Delete "$INSTDIR\locale\de\LC_MESSAGES\cport.mo"
    RMDir "$INSTDIR\locale\de\LC_MESSAGES"
    RMDir "$INSTDIR\locale\de"
    RMDir "$INSTDIR\locale"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd

; The settings Store wrote, and the copy Windows keeps for a user who stored without
; administrator rights.
Section /o "un.$(SettingsName)" SecUnSettings
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DeleteRegKey HKCU "Software\Classes\VirtualStore\MACHINE\SOFTWARE\Quarn"
    DeleteRegKey HKCU "Software\Classes\VirtualStore\MACHINE\SOFTWARE\WOW6432Node\Quarn"
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVESETTINGS" $1
    IfErrors +2
    SectionSetFlags ${SecUnSettings} ${SF_SELECTED}
FunctionEnd
