; Brenvik's Windows installer: per machine under Program Files, a Start-menu
; shortcut, silent with /S, and an uninstaller that leaves the machine's data
; (C:\ProgramData\Brenvik: config.json, logs, the message journal) in place.
;
; makensis -DSTAGE=<folder from tools/windows/deploy> -DOUTFILE=<setup.exe> brenvik.nsi
; (tools/windows/installer/build does both steps.)
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit
; subsystem is installed).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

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

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Brenvik"
  ; A running copy holds its files open; ask it to end first (a hidden
  ; window's close is a request to quit), and go on after a short wait.
  nsExec::Exec 'taskkill /IM brenvik.exe'
  Sleep 1000
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brenvik.exe"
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

Section "Uninstall"
  nsExec::Exec 'taskkill /IM brenvik.exe'
  Sleep 1000
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only the program folder goes; the data folder under ProgramData stays.
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd
