; The Windows installer, built by scripts/package.sh setup with Debian's NSIS:
;   makensis -DVERSION=0.1 -DVERSION4=0.1.0.0 -DSOURCE=<tree> -DFILES=<the zip's files> \
;            -DOUTFILE=<exe> tolvane.nsi
; Installs Tolvane.exe, tolvanectl.exe and the catalogues under Program Files, with a
; Start-menu entry and an entry in the system's list of programs. The uninstaller removes
; exactly what was installed; the stored settings (HKLM\Software\Quarn, which Store writes,
; and HKCU\Software\Tolvane, the relays remembered per port) stay unless "Stored settings" is
; ticked, or /REMOVESETTINGS is given to a silent uninstall. "Add to PATH" (ticked; /NOPATH
; leaves it out of a silent install) puts the folder on the system's PATH, so that tolvanectl
; can be typed in any console; the uninstaller takes that entry out again.
Unicode true
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrRep}

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"
!define SETTINGS_KEY "Software\Quarn"
!define STATE_KEY "Software\Tolvane"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; SendMessage's HWND_BROADCAST and WM_SETTINGCHANGE, without WinMessages.nsh.
!define TOLVANE_HWND_BROADCAST 0xFFFF
!define TOLVANE_WM_SETTINGCHANGE 0x001A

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
!insertmacro MUI_PAGE_COMPONENTS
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
LangString PathName ${LANG_ENGLISH} "Add to PATH (tolvanectl in any console)"
LangString PathName ${LANG_GERMAN} "Zum PATH hinzufügen (tolvanectl in jeder Konsole)"
LangString PathTooLong ${LANG_ENGLISH} "PATH is too long to be changed safely here; add $INSTDIR to it yourself."
LangString PathTooLong ${LANG_GERMAN} "PATH ist zu lang, um hier sicher geändert zu werden; fügen Sie $INSTDIR selbst hinzu."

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

; The folder on the system's PATH, once. NSIS holds strings of at most NSIS_MAX_STRLEN
; characters: a PATH that long may have been cut when read, and writing it back would lose its
; end, so it is left alone and the user told.
Section "$(PathName)" SecPath
    ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
    ${StrStr} $1 ";$0;" ";$INSTDIR;"
    StrCmp $1 "" 0 done
    ; Room for the new PATH, with the padding used on the way back out.
    StrLen $1 ";$0;$INSTDIR;"
    IntOp $2 ${NSIS_MAX_STRLEN} - 1
    IntCmp $1 $2 toolong 0 toolong
    StrCmp $0 "" 0 append
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$INSTDIR"
    Goto added
append:
    StrCpy $1 $0 1 -1
    StrCmp $1 ";" 0 +3
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0$INSTDIR"
    Goto added
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0;$INSTDIR"
added:
    WriteRegDWORD HKLM "${UNINST_KEY}" "AddedToPath" 1
    SendMessage ${TOLVANE_HWND_BROADCAST} ${TOLVANE_WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    Goto done
toolong:
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathTooLong)" /SD IDOK
done:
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
    ; The PATH entry the installer added, and nothing else of PATH.
    ReadRegDWORD $0 HKLM "${UNINST_KEY}" "AddedToPath"
    StrCmp $0 1 0 pathdone
    ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
    StrLen $1 ";$0;"
    IntOp $2 ${NSIS_MAX_STRLEN} - 1
    IntCmp $1 $2 pathdone 0 pathdone
    ${UnStrRep} $1 ";$0;" ";$INSTDIR;" ";"
    StrCmp $1 ";$0;" pathdone
    ; Without the padding again.
    StrCpy $1 $1 "" 1
    StrCpy $1 $1 -1
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" $1
    SendMessage ${TOLVANE_HWND_BROADCAST} ${TOLVANE_WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
pathdone:
    DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd

; The settings Store wrote, the copy Windows keeps for a user who stored without
; administrator rights, and the relays remembered per port.
Section /o "un.$(SettingsName)" SecUnSettings
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DeleteRegKey HKCU "${STATE_KEY}"
    DeleteRegKey HKCU "Software\Classes\VirtualStore\MACHINE\SOFTWARE\Quarn"
    DeleteRegKey HKCU "Software\Classes\VirtualStore\MACHINE\SOFTWARE\WOW6432Node\Quarn"
SectionEnd

Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NOPATH" $1
    IfErrors +2
    SectionSetFlags ${SecPath} 0
FunctionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVESETTINGS" $1
    IfErrors +2
    SectionSetFlags ${SecUnSettings} ${SF_SELECTED}
FunctionEnd
