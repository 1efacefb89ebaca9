; Brenvik's Windows installer: per machine, into a folder of Brenvik's own
; (Program Files\Brenvik by default), a Start-menu shortcut, an optional
; start at log-in for all users, silent with /S, and an uninstaller that
; removes exactly the files it installed and leaves the machine's data
; (C:\ProgramData\Brenvik: config.json, logs, the message journal) in place
; unless asked to remove it.
;
; Command line (besides NSIS's own /S and /D=folder):
;   setup.exe /AUTOSTART      start Brenvik at log-in for every user
;   setup.exe /NOAUTOSTART    do not (removes an earlier install's entry)
;   (neither: an upgrade keeps what the installed copy had; a new install: off)
;   uninstall.exe /REMOVEDATA also remove C:\ProgramData\Brenvik (off by default)
;
; makensis -DVERSION=7.1 -DVERSION_QUAD=7.1.0.0 -DSTAGE=<deployed folder>
;          -DFILES=<files.nsh> -DFILE_LIST=<installed-files.txt>
;          -DHELPER=<brenvik-setup-helper.exe> -DOUTFILE=<setup.exe> brenvik.nsi
; (tools/windows/installer/build makes the inputs from a build and runs it.)
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit
; subsystem is installed).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

!ifndef VERSION
  !error "VERSION must be the project's version (tools/windows/installer/build passes it)"
!endif
!ifndef VERSION_QUAD
  !error "VERSION_QUAD must be the version as four numbers"
!endif
!ifndef STAGE
  !error "STAGE must name the deployed program folder"
!endif
!ifndef FILES
  !error "FILES must name the generated File commands"
!endif
!ifndef FILE_LIST
  !error "FILE_LIST must name the generated list of installed files"
!endif
!ifndef HELPER
  !error "HELPER must name brenvik-setup-helper.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "brenvik-${VERSION}-setup.exe"
!endif

!define PRODUCT "Brenvik"
!define PUBLISHER "Brenvik"
!define ABOUT_URL "https://www.brenvik.app"
!define HELP_LINK "mailto:support@brenvik.app"
!define DESCRIPTION "Sends accounting voucher notifications as WhatsApp messages"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; What this install put into its folder, one path a line relative to it;
; folders end in "\" and come after what they hold.
!define LIST_NAME "installed-files.txt"
; Held by every running Brenvik, in every session of the machine.
!define INSTANCE_MUTEX "Global\BrenvikMutex"

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "Uninstall ${PRODUCT} ${VERSION}"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var ended_running   ; 1 when this installer ended a running Brenvik
Var folder_checked  ; 1 once the folder has been made Brenvik's own
Var own_folder      ; that folder
Var remove_data_box

; ---- Pages -----------------------------------------------------------------
!define MUI_ABORTWARNING
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!ifdef WIZARD_BITMAP
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!endif
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "Brenvik itself is always installed. Tick the option to have Windows \
  start it whenever anyone logs in to this computer."

!define MUI_WELCOMEPAGE_TITLE "Welcome to ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}, which watches the folders your accounting \
  package exports vouchers into and sends each notification as a WhatsApp message.$\r$\n$\r$\n\
  A ${PRODUCT} that is running is ended in good order before its files are replaced; the last \
  page starts it again. Your settings, the API key and the logs are kept.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_DIRECTORYPAGE_TEXT_TOP "${PRODUCT} is installed into a folder of its own. A folder you choose \
  that already holds other files gets a ${PRODUCT} folder inside it; uninstalling removes only \
  what ${PRODUCT} put there."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE directory_leave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is in the Start menu.$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION start_brenvik
!define MUI_FINISHPAGE_NOREBOOTSUPPORT
!insertmacro MUI_PAGE_FINISH

!define MUI_WELCOMEPAGE_TITLE "Uninstall ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This removes ${PRODUCT} ${VERSION} from this computer: the files it installed, \
  its Start-menu shortcut and its start at log-in. A ${PRODUCT} that is running is ended first.$\r$\n$\r$\n\
  Files of your own in its folder stay.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_UNPAGE_WELCOME
UninstPage custom un.data_page_show un.data_page_leave
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is uninstalled"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} has been removed from this computer.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; setup.exe's own version information (Properties -> Details).
VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright © the ${PRODUCT} authors"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "brenvik-${VERSION}-setup.exe"
VIAddVersionKey /LANG=${LANG_ENGLISH} "Comments" "${DESCRIPTION}"

; ---- Shared steps ------------------------------------------------------------

; A running Brenvik holds its files open: it is asked to end (taskkill sends
; its hidden window WM_CLOSE, which Brenvik takes as a request to quit in
; good order) and waited for until the instance mutex is gone; one that has
; not ended after 20 s is ended by force. $ended_running tells whether there
; was one.
!macro END_RUNNING_COPY un
Function ${un}mutex_held ; -> $0 "1" while some Brenvik runs
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r1 ?e'
  Pop $2
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${ElseIf} $2 = 5 ; ERROR_ACCESS_DENIED: it exists, made by another account
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

Function ${un}end_running_copy
  StrCpy $ended_running 0
  Call ${un}mutex_held
  ${If} $0 = 0
    Return
  ${EndIf}
  StrCpy $ended_running 1
  DetailPrint "Ending the running ${PRODUCT}..."
  nsExec::Exec 'taskkill /IM brenvik.exe'
  Pop $0
  ${For} $3 1 40
    Call ${un}mutex_held
    ${If} $0 = 0
      Return
    ${EndIf}
    Sleep 500
  ${Next}
  DetailPrint "${PRODUCT} did not end in time; ending it by force."
  nsExec::Exec 'taskkill /F /IM brenvik.exe'
  Pop $0
  ${For} $3 1 20
    Call ${un}mutex_held
    ${If} $0 = 0
      Return
    ${EndIf}
    Sleep 500
  ${Next}
FunctionEnd
!macroend
!insertmacro END_RUNNING_COPY ""
!insertmacro END_RUNNING_COPY "un."

; Removes what the list in $INSTDIR names, then the list. A line that could
; reach outside the folder (a drive, a leading "\", "..") is skipped: the
; folder may be writable by others than the administrator who runs this.
!macro REMOVE_LISTED un
Function ${un}remove_listed
  ClearErrors
  FileOpen $4 "$INSTDIR\${LIST_NAME}" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $4 $5
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ; Without the line end.
    ${Do}
      StrCpy $6 $5 1 -1
      ${If} $6 == "$\n"
      ${OrIf} $6 == "$\r"
        StrCpy $5 $5 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    ${If} $5 == ""
      ${Continue}
    ${EndIf}
    StrCpy $6 $5 1
    ${If} $6 == "\"
    ${OrIf} $6 == "/"
      ${Continue}
    ${EndIf}
    !if "${un}" == "un."
      ${UnStrStr} $6 $5 ":"
      ${UnStrStr} $7 $5 ".."
    !else
      ${StrStr} $6 $5 ":"
      ${StrStr} $7 $5 ".."
    !endif
    ${If} $6 != ""
    ${OrIf} $7 != ""
      ${Continue}
    ${EndIf}
    StrCpy $6 $5 1 -1
    ${If} $6 == "\"
      RMDir "$INSTDIR\$5" ; only when empty
    ${Else}
      Delete "$INSTDIR\$5"
    ${EndIf}
  ${Loop}
  FileClose $4
  Delete "$INSTDIR\${LIST_NAME}"
FunctionEnd

!macroend
!insertmacro REMOVE_LISTED ""
!insertmacro REMOVE_LISTED "un."

; ---- The folder ----------------------------------------------------------------

; Brenvik's own folder: one an earlier install made (its list is there, or,
; from before the list, brenvik.exe and uninstall.exe), one that does not
; exist yet or is empty. Any other gets "\Brenvik" appended, so
; that what is already there is never mixed with Brenvik's files.
Function make_folder_own
  ${If} $folder_checked = 1
    StrCpy $INSTDIR $own_folder
    Return
  ${EndIf}
  Call choose_own_folder
  StrCpy $own_folder $INSTDIR
  StrCpy $folder_checked 1
FunctionEnd

Function choose_own_folder
  ; Without a trailing "\" (a drive's root keeps it).
  StrCpy $0 $INSTDIR 1 -1
  StrLen $1 $INSTDIR
  ${If} $0 == "\"
  ${AndIf} $1 > 3
    StrCpy $INSTDIR $INSTDIR -1
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${LIST_NAME}"
    Return
  ${EndIf}
  ; An install from before the list: the program and its uninstaller.
  ${If} ${FileExists} "$INSTDIR\brenvik.exe"
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    Return ; not there yet: it becomes Brenvik's
  ${EndIf}
  ; An empty folder holds only "." and "..".
  StrCpy $2 0
  FindFirst $3 $4 "$INSTDIR\*.*"
  ${DoWhile} $4 != ""
    ${If} $4 != "."
    ${AndIf} $4 != ".."
      StrCpy $2 1
      ${Break}
    ${EndIf}
    FindNext $3 $4
  ${Loop}
  FindClose $3
  ${If} $2 = 0
    Return
  ${EndIf}
  StrCpy $0 $INSTDIR 1 -1
  ${If} $0 == "\"
    StrCpy $INSTDIR "$INSTDIR${PRODUCT}"
  ${Else}
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
  ${EndIf}
FunctionEnd

; The folder page's choice; the field shows the folder it became (the page
; reads the field into $INSTDIR again after this).
Function directory_leave
  StrCpy $folder_checked 0
  Call make_folder_own
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1019
  SendMessage $1 ${WM_SETTEXT} 0 "STR:$own_folder"
FunctionEnd

; ---- Install -------------------------------------------------------------------

Section "Brenvik" sec_program
  SectionIn RO
  Call make_folder_own
  Call end_running_copy
  ; An upgrade replaces exactly what the install before it put here.
  Call remove_listed
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  File "/oname=${LIST_NAME}" "${FILE_LIST}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brenvik.exe" "" "$INSTDIR\brenvik.exe" 0 \
    SW_SHOWNORMAL "" "${DESCRIPTION}"

  ; The data folder, made here so that every account can save the settings
  ; and write the logs into it: by ProgramData's own rights, files there are
  ; changeable only by the account that made them.
  ReadEnvStr $0 ALLUSERSPROFILE
  ${If} $0 == ""
    StrCpy $0 $APPDATA ; all users' (SetShellVarContext all): C:\ProgramData
  ${EndIf}
  nsExec::ExecToStack '"$PLUGINSDIR\brenvik-setup-helper.exe" grant-users-modify "$0\${PRODUCT}"'
  Pop $1
  Pop $2
  ${If} $1 != 0
    DetailPrint "The data folder $0\${PRODUCT} could not be opened to all users: $2"
    MessageBox MB_ICONEXCLAMATION|MB_OK "The folder $0\${PRODUCT} could not be opened to every user of this \
      computer:$\r$\n$2$\r$\nBrenvik works for the account that first starts it." /SD IDOK
  ${EndIf}

  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brenvik.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${HELP_LINK}"
  ${GetTime} "" "L" $3 $4 $5 $6 $7 $8 $9
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallDate" "$5$4$3"
  ; In KiB, as Add/Remove Programs shows it: what this section installs.
  SectionGetSize ${sec_program} $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$3"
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

; A silent install that ended a running Brenvik (the person had it running)
; starts the new one; an interactive one offers "Run Brenvik" on its last page.
Section "-start again"
  ${If} ${Silent}
  ${AndIf} $ended_running = 1
    Call start_brenvik
  ${EndIf}
SectionEnd

; As the user of the desktop, not with this installer's administrator rights.
Function start_brenvik
  nsExec::ExecToStack '"$PLUGINSDIR\brenvik-setup-helper.exe" start-as-user "$INSTDIR\brenvik.exe"'
  Pop $0
  Pop $1
  DetailPrint "Starting ${PRODUCT}: $1"
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  InitPluginsDir
  File "/oname=$PLUGINSDIR\brenvik-setup-helper.exe" "${HELPER}"
  StrCpy $ended_running 0
  StrCpy $folder_checked 0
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

; ---- Uninstall -------------------------------------------------------------------

Section "-un.Program"
  Call un.end_running_copy
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  ; The uninstalling account's own entry from the Tools menu, when it names
  ; this copy (other accounts' entries then name a missing program, which
  ; Windows skips).
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\brenvik.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  Call un.remove_listed
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR" ; only when nothing else is left in it
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd

; Off unless asked for: settings, the API key, logs and the message journal.
Section /o "-un.Remove settings and logs" sec_remove_data
  ReadEnvStr $0 ALLUSERSPROFILE
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${PRODUCT}\*.*"
    RMDir /r "$0\${PRODUCT}"
  ${EndIf}
SectionEnd

Function un.data_page_show
  !insertmacro MUI_HEADER_TEXT "Settings and logs" "Keep them for a later install, or remove them too."
  nsDialogs::Create 1018
  Pop $0
  ; The last page before the removal: its button says so.
  GetDlgItem $1 $HWNDPARENT 1
  SendMessage $1 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
  ${NSD_CreateLabel} 0 0 100% 36u "${PRODUCT}'s settings (the watched folders, the API key), its logs and \
    its message journal are in C:\ProgramData\${PRODUCT}. They are kept unless you tick the box; \
    a later install of ${PRODUCT} takes them up again."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Remove settings and logs (C:\ProgramData\${PRODUCT})"
  Pop $remove_data_box
  ${If} ${SectionIsSelected} ${sec_remove_data}
    ${NSD_Check} $remove_data_box
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.data_page_leave
  ${NSD_GetState} $remove_data_box $0
  ${If} $0 = ${BST_CHECKED}
    !insertmacro SelectSection ${sec_remove_data}
  ${Else}
    !insertmacro UnselectSection ${sec_remove_data}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $ended_running 0
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${sec_remove_data}
  ${EndIf}
FunctionEnd
