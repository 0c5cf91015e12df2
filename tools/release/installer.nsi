; The Windows installer of one release, made by tools/release/tarv-release with
; makensis (NSIS 3.08) run in its scratch folder (-NOCD), so every file below is
; named relative to it. Defines the tool passes:
;   VERSION         the release's version (canonical text)
;   OVERLAY_EXE     tarv-overlay-poc.exe of the release
;   LAUNCHER_EXE    tarv-launcher.exe of the release
;   VERSION_RECORD  version.json as the launcher writes it after an install
;   FLOOR_RECORD    the version floor the launcher keeps beside it
;   OUTFILE         the installer to write
;   ICON            the programs' icon (optional)
;   VI_VERSION      VERSION as four numbers for the version resource (optional)
;   SIGN_SCRIPT     signs the file it is given in place (optional): the
;                   uninstaller is signed before it is embedded
;
; Per user, without administrator rights: the programs go to
; %LOCALAPPDATA%\Programs\Tarv Overlay (or a folder the player picks and can
; write to), the Apps & features entry and the shortcuts to the user's own
; registry and Start menu. Silent runs (/S) end with these statuses:
;   0 installed, 1 cancelled, 2 aborted, 3 the folder cannot be written,
;   4 a newer version is installed there, 5 the overlay or its launcher runs.

; 64-bit like the programs it installs (and Wine runs it without a 32-bit part).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
AllowSkipFiles off

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include Sections.nsh
!include "${__FILEDIR__}/version_order.nsh"

!define PRODUCT "Tarv Overlay"
!define PUBLISHER "Korvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvOverlay"
!define OVERLAY "tarv-overlay-poc.exe"
!define PREVIOUS "tarv-overlay-poc.previous.exe"
!define LAUNCHER "tarv-launcher.exe"
; Where the launcher moves itself aside when it updates itself; its next start removes it.
!define REPLACED_LAUNCHER "tarv-launcher.old.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "${PRODUCT}.lnk"
!define EXIT_NOT_WRITABLE 3
!define EXIT_NEWER_INSTALLED 4
!define EXIT_RUNNING 5

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install's folder is offered again, so a new release upgrades it.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!ifdef VI_VERSION
  VIProductVersion "${VI_VERSION}"
  VIFileVersion "${VI_VERSION}"
  VIAddVersionKey "ProductName" "${PRODUCT}"
  VIAddVersionKey "CompanyName" "${PUBLISHER}"
  VIAddVersionKey "FileDescription" "${PRODUCT} installer"
  VIAddVersionKey "FileVersion" "${VERSION}"
  VIAddVersionKey "ProductVersion" "${VERSION}"
  VIAddVersionKey "LegalCopyright" "${PUBLISHER}"
!endif
!ifdef SIGN_SCRIPT
  ; The uninstaller is written on the player's machine from bytes embedded
  ; here: signed before it is embedded, it arrives signed.
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCHER}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var refusal
Var refusal_status
Var installed_record
Var rv_path
Var rv_text
Var rv_at
Var rv_version

; ---- reading what is installed ------------------------------------------------

; $rv_at moved past blanks in $rv_text.
Function SkipBlanks
  Push $0
  ${Do}
    StrCpy $0 $rv_text 1 $rv_at
    ${If} $0 == " "
    ${OrIf} $0 == "$\t"
    ${OrIf} $0 == "$\r"
    ${OrIf} $0 == "$\n"
      IntOp $rv_at $rv_at + 1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  Pop $0
FunctionEnd

; $rv_version: the "version" string of the record at $rv_path, empty when the
; file is missing or holds none. The launcher writes these records; a damaged
; one counts as none, as it does for the launcher.
Function ReadRecordVersion
  Push $0
  Push $1
  Push $2
  StrCpy $rv_version ""
  StrCpy $rv_text ""
  ClearErrors
  FileOpen $0 $rv_path r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $0 $1
      ${IfThen} ${Errors} ${|} ${Break} ${|}
      StrCpy $rv_text "$rv_text$1"
      StrLen $2 $rv_text
      ${IfThen} $2 > 900 ${|} ${Break} ${|}
    ${Loop}
    FileClose $0
  ${EndIf}
  StrCpy $rv_at 0
  ${Do}
    StrCpy $1 $rv_text 9 $rv_at
    ${IfThen} $1 == "" ${|} ${Break} ${|}
    ${If} $1 S== '"version"'
      IntOp $rv_at $rv_at + 9
      Call SkipBlanks
      StrCpy $1 $rv_text 1 $rv_at
      ${IfThen} $1 S!= ":" ${|} ${Break} ${|}
      IntOp $rv_at $rv_at + 1
      Call SkipBlanks
      StrCpy $1 $rv_text 1 $rv_at
      ${IfThen} $1 S!= '"' ${|} ${Break} ${|}
      IntOp $rv_at $rv_at + 1
      StrCpy $2 $rv_at
      ${Do}
        StrCpy $1 $rv_text 1 $rv_at
        ${If} $1 == ""
        ${OrIf} $1 S== "\"
          ${Break}  ; unterminated, or an escape no version holds
        ${EndIf}
        ${If} $1 S== '"'
          IntOp $1 $rv_at - $2
          StrCpy $rv_version $rv_text $1 $2
          ${Break}
        ${EndIf}
        IntOp $rv_at $rv_at + 1
      ${Loop}
      ${Break}
    ${EndIf}
    IntOp $rv_at $rv_at + 1
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; $refusal (empty when none) and $refusal_status: whether $INSTDIR takes this
; release. The folder must be writable, and neither the version record nor the
; floor there may name a newer version: the launcher would go on counting
; that one as installed, over an older executable.
Function CheckFolder
  Push $0
  Push $1
  StrCpy $refusal ""
  StrCpy $installed_record ""
  StrCpy $0 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    ClearErrors
    CreateDirectory "$INSTDIR"
    StrCpy $0 1
  ${EndIf}
  ClearErrors
  FileOpen $1 "$INSTDIR\.tarv-setup-check" w
  ${If} ${Errors}
    StrCpy $refusal "You cannot write to the folder$\r$\n$INSTDIR$\r$\n$\r$\nChoose a folder of your own, such as one in your user folder."
    StrCpy $refusal_status ${EXIT_NOT_WRITABLE}
  ${Else}
    FileClose $1
    Delete "$INSTDIR\.tarv-setup-check"
  ${EndIf}
  ${If} $0 == 1
    RMDir "$INSTDIR"  ; made only for the check; the install makes it again
  ${EndIf}

  ${If} $refusal == ""
    StrCpy $rv_path "$INSTDIR\version.json"
    Call ReadRecordVersion
    StrCpy $installed_record $rv_version
    ${ForEach} $0 0 1 + 1
      ${If} $0 == 1
        StrCpy $rv_path "$INSTDIR\version.floor"
        Call ReadRecordVersion
      ${EndIf}
      ${If} $rv_version != ""
        StrCpy $vo_a $rv_version
        StrCpy $vo_b "${VERSION}"
        Call VersionOrder
        ${If} $vo_order == 1
          StrCpy $refusal "${PRODUCT} $rv_version is installed in$\r$\n$INSTDIR$\r$\n$\r$\nThis installer holds ${VERSION}, an older version, and does not replace a newer one. The launcher keeps that install up to date."
          StrCpy $refusal_status ${EXIT_NEWER_INSTALLED}
          ${Break}
        ${EndIf}
      ${EndIf}
    ${Next}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function DirectoryLeave
  Call CheckFolder
  ${If} $refusal != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$refusal"
    Abort  ; back to the folder page
  ${EndIf}
FunctionEnd

; ---- programs that run ------------------------------------------------------

; A program that runs cannot be opened for writing, and so cannot be replaced
; or deleted: asked about before anything changes, with a retry once the
; player has closed it.
Var busy_path
Var busy
!macro WAIT_FOR_PROGRAMS_CLOSED un
Function ${un}ProgramBusy
  Push $0
  StrCpy $busy 0
  ${If} ${FileExists} "$busy_path"
    ClearErrors
    FileOpen $0 "$busy_path" a
    ${If} ${Errors}
      StrCpy $busy 1
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

Function ${un}WaitForProgramsClosed
  ${Do}
    StrCpy $busy_path "$INSTDIR\${OVERLAY}"
    Call ${un}ProgramBusy
    ${If} $busy == 0
      StrCpy $busy_path "$INSTDIR\${LAUNCHER}"
      Call ${un}ProgramBusy
    ${EndIf}
    ${IfThen} $busy == 0 ${|} ${Break} ${|}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running.$\r$\n$\r$\nClose the overlay, then choose Retry." IDCANCEL`
      Abort
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAMS_CLOSED ""
!insertmacro WAIT_FOR_PROGRAMS_CLOSED "un."

; ---- install ----------------------------------------------------------------

Section "${PRODUCT} and a Start menu shortcut" SecMain
  SectionIn RO
  ; Checked on the folder page already; a silent run is checked here only.
  Call CheckFolder
  ${If} $refusal != ""
    ${If} ${Silent}
      SetErrorLevel $refusal_status
      Quit
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "$refusal"
    Abort
  ${EndIf}
  Call WaitForProgramsClosed

  SetOutPath "$INSTDIR"
  ; A launcher's unfinished install note would otherwise be settled over
  ; this install at its next start.
  Delete "$INSTDIR\.update\install.pending"
  ; Another build is kept as the previous one, as the launcher keeps it; a
  ; reinstall of the same release keeps the previous build there was.
  ${If} ${FileExists} "$INSTDIR\${OVERLAY}"
  ${AndIf} $installed_record S!= "${VERSION}"
    Delete "$INSTDIR\${PREVIOUS}"
    Rename "$INSTDIR\${OVERLAY}" "$INSTDIR\${PREVIOUS}"
  ${EndIf}
  File "/oname=${OVERLAY}" "${OVERLAY_EXE}"
  File "/oname=${LAUNCHER}" "${LAUNCHER_EXE}"
  File "/oname=version.json" "${VERSION_RECORD}"
  File "/oname=version.floor" "${FLOOR_RECORD}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, of the folder's own files (the staging folder comes and goes).
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
SectionEnd

Section "-Desktop shortcut unticked"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
SectionEnd

Function .onInit
  Push $0
  Push $1
  Push $2
  ; NSIS drops a /D= folder it finds invalid (one under a file, say), and one
  ; a caller quoted (as programs do with a space in it), and would install
  ; into the default folder instead: the folder asked for is taken from the
  ; command line as given, and refused by the checks if it cannot be used.
  System::Call 'kernel32::GetCommandLineW() t .r0'
  StrLen $1 $0
  ${Do}
    IntOp $1 $1 - 1
    ${IfThen} $1 < 0 ${|} ${Break} ${|}
    StrCpy $2 $0 4 $1
    ${If} $2 S== " /D="
      IntOp $1 $1 + 4
      StrCpy $INSTDIR $0 "" $1
      ${Break}
    ${EndIf}
    StrCpy $2 $0 5 $1
    ${If} $2 S== ' "/D='
      IntOp $1 $1 + 5
      StrCpy $INSTDIR $0 "" $1
      StrCpy $2 $INSTDIR 1 -1
      ${If} $2 S== '"'
        StrCpy $INSTDIR $INSTDIR -1
      ${EndIf}
      ${Break}
    ${EndIf}
  ${Loop}
  ; A desktop shortcut an earlier install made stays unless unticked;
  ; /DESKTOP=1 or /DESKTOP=0 decides in a silent run.
  ${If} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "1"
      !insertmacro SelectSection ${SecDesktop}
    ${Else}
      !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; ---- uninstall --------------------------------------------------------------

Section "Uninstall"
  Call un.WaitForProgramsClosed
  ; Everything the installer and the launcher put in the folder; the folder
  ; itself only when nothing else is left in it (it may be one the player
  ; keeps other files in).
  Delete "$INSTDIR\${OVERLAY}"
  Delete "$INSTDIR\${PREVIOUS}"
  Delete "$INSTDIR\${LAUNCHER}"
  Delete "$INSTDIR\${REPLACED_LAUNCHER}"
  Delete "$INSTDIR\version.json"
  Delete "$INSTDIR\version.floor"
  Delete "$INSTDIR\release-keys.retired"
  Delete "$INSTDIR\version.floor.retired"
  Delete "$INSTDIR\.update.lock"
  Delete "$INSTDIR\release-notes.txt"
  Delete "$INSTDIR\release-notes.shown.txt"
  Delete "$INSTDIR\install-id"
  Delete "$INSTDIR\channel"
  RMDir /r "$INSTDIR\.update"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "$LOCALAPPDATA\Korvex\Overlay\updater.log"
  Delete "$LOCALAPPDATA\Korvex\Overlay\overlay.log"
  Delete "$LOCALAPPDATA\Korvex\Overlay\overlay.previous.log"
  RMDir "$LOCALAPPDATA\Korvex\Overlay"
  RMDir "$LOCALAPPDATA\Korvex"

  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The link to the service is the player's, not the program's: removed only
  ; when asked (a silent uninstall keeps it), and a reinstall then needs no
  ; new chat command.
  ${If} ${FileExists} "$APPDATA\Korvex\overlay-auth.json"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove the overlay's link to your player?$\r$\n$\r$\nKeep it to skip the chat command when you install ${PRODUCT} again." /SD IDNO IDNO keep_link
    Delete "$APPDATA\Korvex\overlay-auth.json"
    Delete "$APPDATA\Korvex\overlay-auth.json.tmp"
    RMDir "$APPDATA\Korvex"
    keep_link:
  ${EndIf}
SectionEnd
