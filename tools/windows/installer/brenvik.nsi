; Brenvik's Windows installer: per machine under Program Files, a Start-menu
; shortcut, an optional start at log-in for all users, silent with /S, and
; an uninstaller that leaves the machine's data (C:\ProgramData\Brenvik:
; config.json, logs, the message journal) in place unless asked to remove it.
;
; Command line (besides NSIS's own /S and /D=folder):
;   setup.exe /AUTOSTART      start Brenvik at log-in for every user
;   setup.exe /NOAUTOSTART    do not (removes an earlier install's entry)
;   (neither: an upgrade keeps what the installed copy had; a new install: off)
;   uninstall.exe /REMOVEDATA also remove C:\ProgramData\Brenvik (off by default)
;
; makensis -DSTAGE=<folder from tools/windows/deploy> -DOUTFILE=<setup.exe> brenvik.nsi
; (tools/windows/installer/build does both steps.)
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit
; subsystem is installed).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!ifndef VERSION
  !define VERSION "7.1"
!endif
!ifndef STAGE
  !error "STAGE must name the deployed program folder"
!endif
!ifndef OUTFILE
  !define OUTFILE "brenvik-${VERSION}-setup.exe"
!endif

!define PRODUCT "Brenvik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage components
UninstPage instfiles

Section "Brenvik" sec_program
  SectionIn RO
  ; A running copy holds its files open; ask it to end first (a hidden
  ; window's close is a request to quit), and go on after a short wait.
  nsExec::Exec 'taskkill /IM brenvik.exe'
  Sleep 1000
  ; Over an earlier install the DLLs and plugins are replaced as a whole, so
  ; none that this version no longer ships stays behind.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
  ${AndIf} ${FileExists} "$INSTDIR\brenvik.exe"
    Delete "$INSTDIR\*.dll"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\imageformats"
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brenvik.exe" "" "$INSTDIR\brenvik.exe" 0
  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brenvik.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; For all users: the value "Brenvik" in the machine's Run key. Brenvik's own
; Tools menu item counts this entry as on and writes no per-user one beside
; it; a per-user value of the installing account left from before is removed
; here, so a log-in never starts two copies.
Section /o "Start Brenvik at log-in (all users)" sec_autostart
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\brenvik.exe"'
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\brenvik.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

; Not chosen: an entry of an earlier install goes.
Section "-no autostart"
  ${IfNot} ${SectionIsSelected} ${sec_autostart}
    DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; The option starts as the installed copy has it (off on a new install);
  ; the command line decides over that.
  ReadRegStr $0 HKLM "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 != ""
    !insertmacro SelectSection ${sec_autostart}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${sec_autostart}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/NOAUTOSTART" $2
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${sec_autostart}
  ${EndIf}
FunctionEnd

Section "-un.Program"
  nsExec::Exec 'taskkill /IM brenvik.exe'
  Sleep 1000
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  ; The uninstalling account's own entry from the Tools menu, when it names
  ; this copy (other accounts' entries then name a missing program, which
  ; Windows skips).
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\brenvik.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd

; Off unless asked for: settings, the API key, logs and the message journal.
Section /o "un.Remove settings and logs (C:\ProgramData\Brenvik)" sec_remove_data
  ReadEnvStr $0 ALLUSERSPROFILE
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${PRODUCT}\*.*"
    RMDir /r "$0\${PRODUCT}"
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${sec_remove_data}
  ${EndIf}
FunctionEnd
