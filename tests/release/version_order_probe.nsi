; Runs tools/release/version_order.nsh over a table: each line of /IN= is two
; versions and a space, each line of /OUT= the order VersionOrder gives them.
;   makensis -DVERSION_ORDER=.../version_order.nsh -DOUTFILE=probe.exe version_order_probe.nsi
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include "${VERSION_ORDER}"

Section
  ${GetParameters} $0
  ${GetOptions} $0 "/IN=" $1
  ${GetOptions} $0 "/OUT=" $2
  FileOpen $3 $1 r
  FileOpen $4 $2 w
  ${Do}
    ClearErrors
    FileRead $3 $5
    ${IfThen} ${Errors} ${|} ${Break} ${|}
    ${TrimNewLines} $5 $5
    StrCpy $vo_s $5
    StrCpy $vo_sep " "
    Call VersionOrderSplit
    StrCpy $vo_a $vo_head
    StrCpy $vo_b $vo_tail
    Call VersionOrder
    FileWrite $4 "$vo_order$\n"
  ${Loop}
  FileClose $3
  FileClose $4
SectionEnd
