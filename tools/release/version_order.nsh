; Versions in the launcher's order: Semantic Versioning precedence, then build
; metadata as the last tie-break (none lowest, all-digit identifiers by value
; then length and below the others, the others in ASCII order, more
; identifiers win). The installer needs it to stay at or above the version the
; launcher counts as installed; tools/release/semver.py has the same rules.
;
;   StrCpy $vo_a "1.2.0"   StrCpy $vo_b "1.10.0-rc.1"   Call VersionOrder
;   $vo_order: -1, 0 or 1 (a below, equal to or above b), or "invalid" when
;   either is not a version. A leading "v" is dropped, as the launcher does.
;
; No recursion: every function keeps its own globals. The uninstaller does not
; need it, so the functions are the installer's only.

!ifndef TARV_VERSION_ORDER_NSH
!define TARV_VERSION_ORDER_NSH
!include LogicLib.nsh

; The characters a version may hold, in ASCII order: a character's place here
; orders it, and a character not here is not one of them.
!define VO_CHARS "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
!define VO_U64_MAX "18446744073709551615"

Var vo_a
Var vo_b
Var vo_order

Var vo_char
Var vo_rank
Var vo_s
Var vo_sep
Var vo_head
Var vo_tail
Var vo_found
Var vo_id
Var vo_kind
Var vo_tx
Var vo_ty
Var vo_tc
Var vo_nx
Var vo_ny
Var vo_nc
Var vo_x
Var vo_y
Var vo_zeros
Var vo_c
Var vo_lx
Var vo_ly
Var vo_lc
Var vo_in
Var vo_ok
Var vo_major
Var vo_minor
Var vo_patch
Var vo_pre
Var vo_build
Var vo_list
Var vo_numeric_leading_zero

; $vo_rank: the place of $vo_char in VO_CHARS, or -1.
Function VersionOrderRank
  Push $0
  Push $1
  StrCpy $vo_rank -1
  StrCpy $0 0
  ${Do}
    StrCpy $1 "${VO_CHARS}" 1 $0
    ${IfThen} $1 == "" ${|} ${Break} ${|}
    ${If} $1 S== $vo_char
      StrCpy $vo_rank $0
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; $vo_s split at the first $vo_sep: $vo_head before it, $vo_tail after it,
; $vo_found 1 when there was one (else $vo_head is all of $vo_s).
Function VersionOrderSplit
  Push $0
  Push $1
  StrCpy $vo_found 0
  StrCpy $vo_head $vo_s
  StrCpy $vo_tail ""
  StrCpy $0 0
  ${Do}
    StrCpy $1 $vo_s 1 $0
    ${IfThen} $1 == "" ${|} ${Break} ${|}
    ${If} $1 S== $vo_sep
      StrCpy $vo_head $vo_s $0
      IntOp $0 $0 + 1
      StrCpy $vo_tail $vo_s "" $0
      StrCpy $vo_found 1
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; $vo_kind of identifier $vo_id: 0 not an identifier (empty, or a character
; no version holds), 1 all digits, 2 anything else.
Function VersionOrderKind
  Push $0
  StrCpy $vo_kind 1
  ${If} $vo_id == ""
    StrCpy $vo_kind 0
  ${EndIf}
  StrCpy $0 0
  ${Do}
    StrCpy $vo_char $vo_id 1 $0
    ${IfThen} $vo_char == "" ${|} ${Break} ${|}
    Call VersionOrderRank
    ${If} $vo_rank < 0
      StrCpy $vo_kind 0
      ${Break}
    ${ElseIf} $vo_rank == 0
    ${OrIf} $vo_rank > 10
      StrCpy $vo_kind 2
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $0
FunctionEnd

; $vo_tc: $vo_tx against $vo_ty character by character in ASCII order, the
; shorter first when one starts the other.
Function VersionOrderText
  Push $0
  Push $1
  Push $2
  StrCpy $vo_tc 0
  StrCpy $0 0
  ${Do}
    StrCpy $vo_char $vo_tx 1 $0
    Call VersionOrderRank
    StrCpy $1 $vo_rank
    StrCpy $vo_char $vo_ty 1 $0
    Call VersionOrderRank
    StrCpy $2 $vo_rank
    ${If} $1 < $2
      StrCpy $vo_tc -1
      ${Break}
    ${ElseIf} $1 > $2
      StrCpy $vo_tc 1
      ${Break}
    ${ElseIf} $1 == -1
      ${Break}  ; both ended
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; $vo_nc: the digit strings $vo_nx and $vo_ny by value (leading zeros
; dropped: any length compares, with no integer to overflow).
Function VersionOrderNumber
  Push $0
  Push $1
  ${Do}
    StrCpy $0 $vo_nx 1
    StrLen $1 $vo_nx
    ${IfThen} $0 S!= "0" ${|} ${Break} ${|}
    ${IfThen} $1 <= 1 ${|} ${Break} ${|}
    StrCpy $vo_nx $vo_nx "" 1
  ${Loop}
  ${Do}
    StrCpy $0 $vo_ny 1
    StrLen $1 $vo_ny
    ${IfThen} $0 S!= "0" ${|} ${Break} ${|}
    ${IfThen} $1 <= 1 ${|} ${Break} ${|}
    StrCpy $vo_ny $vo_ny "" 1
  ${Loop}
  StrLen $0 $vo_nx
  StrLen $1 $vo_ny
  ${If} $0 < $1
    StrCpy $vo_nc -1
  ${ElseIf} $0 > $1
    StrCpy $vo_nc 1
  ${Else}
    StrCpy $vo_tx $vo_nx
    StrCpy $vo_ty $vo_ny
    Call VersionOrderText
    StrCpy $vo_nc $vo_tc
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; $vo_c: identifiers $vo_x against $vo_y; with $vo_zeros 1 (build metadata),
; equal values with more leading zeros rank higher.
Function VersionOrderIdentifier
  Push $0
  Push $1
  StrCpy $vo_id $vo_x
  Call VersionOrderKind
  StrCpy $0 $vo_kind
  StrCpy $vo_id $vo_y
  Call VersionOrderKind
  StrCpy $1 $vo_kind
  ${If} $0 == 1
  ${AndIf} $1 == 1
    StrCpy $vo_nx $vo_x
    StrCpy $vo_ny $vo_y
    Call VersionOrderNumber
    StrCpy $vo_c $vo_nc
    ${If} $vo_c == 0
    ${AndIf} $vo_zeros == 1
      StrLen $0 $vo_x
      StrLen $1 $vo_y
      ${If} $0 < $1
        StrCpy $vo_c -1
      ${ElseIf} $0 > $1
        StrCpy $vo_c 1
      ${EndIf}
    ${EndIf}
  ${ElseIf} $0 == 1
    StrCpy $vo_c -1
  ${ElseIf} $1 == 1
    StrCpy $vo_c 1
  ${Else}
    StrCpy $vo_tx $vo_x
    StrCpy $vo_ty $vo_y
    Call VersionOrderText
    StrCpy $vo_c $vo_tc
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; $vo_lc: the dot-separated lists $vo_lx against $vo_ly, identifier by
; identifier; more identifiers win when the shared ones are equal.
Function VersionOrderList
  StrCpy $vo_lc 0
  ${Do}
    ${If} $vo_lx == ""
    ${AndIf} $vo_ly == ""
      ${Break}
    ${ElseIf} $vo_lx == ""
      StrCpy $vo_lc -1
      ${Break}
    ${ElseIf} $vo_ly == ""
      StrCpy $vo_lc 1
      ${Break}
    ${EndIf}
    StrCpy $vo_sep "."
    StrCpy $vo_s $vo_lx
    Call VersionOrderSplit
    StrCpy $vo_x $vo_head
    StrCpy $vo_lx $vo_tail
    StrCpy $vo_s $vo_ly
    Call VersionOrderSplit
    StrCpy $vo_y $vo_head
    StrCpy $vo_ly $vo_tail
    Call VersionOrderIdentifier
    ${If} $vo_c != 0
      StrCpy $vo_lc $vo_c
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

; $vo_ok 1 when every dot-separated identifier of $vo_list is one, and, with
; $vo_numeric_leading_zero 0, no all-digit one has a leading zero.
Function VersionOrderCheckList
  Push $0
  Push $1
  StrCpy $vo_ok 1
  StrCpy $vo_s $vo_list
  ${Do}
    StrCpy $vo_sep "."
    Call VersionOrderSplit
    StrCpy $vo_id $vo_head
    Call VersionOrderKind
    ${If} $vo_kind == 0
      StrCpy $vo_ok 0
      ${Break}
    ${EndIf}
    ${If} $vo_kind == 1
    ${AndIf} $vo_numeric_leading_zero == 0
      StrCpy $0 $vo_id 1
      StrLen $1 $vo_id
      ${If} $0 S== "0"
      ${AndIf} $1 > 1
        StrCpy $vo_ok 0
        ${Break}
      ${EndIf}
    ${EndIf}
    ${IfThen} $vo_found == 0 ${|} ${Break} ${|}
    StrCpy $vo_s $vo_tail
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; $vo_in read as a version: $vo_ok, and its parts $vo_major, $vo_minor,
; $vo_patch, $vo_pre and $vo_build (the last two empty when absent).
Function VersionOrderParse
  Push $0
  Push $1
  ; Every leading "v", as the launcher strips it.
  ${Do}
    StrCpy $0 $vo_in 1
    ${IfThen} $0 S!= "v" ${|} ${Break} ${|}
    StrCpy $vo_in $vo_in "" 1
  ${Loop}
  StrCpy $vo_pre ""
  StrCpy $vo_build ""
  StrCpy $vo_sep "+"
  StrCpy $vo_s $vo_in
  Call VersionOrderSplit
  StrCpy $vo_ok 1
  ${If} $vo_found == 1
    StrCpy $vo_build $vo_tail
    StrCpy $vo_list $vo_tail
    StrCpy $vo_numeric_leading_zero 1
    StrCpy $vo_in $vo_head
    Call VersionOrderCheckList
  ${EndIf}
  ${If} $vo_ok == 1
    StrCpy $vo_sep "-"
    StrCpy $vo_s $vo_in
    Call VersionOrderSplit
    StrCpy $vo_in $vo_head
    ${If} $vo_found == 1
      StrCpy $vo_pre $vo_tail
      StrCpy $vo_list $vo_tail
      StrCpy $vo_numeric_leading_zero 0
      Call VersionOrderCheckList
    ${EndIf}
  ${EndIf}
  ${If} $vo_ok == 1
    ; major.minor.patch: three numbers, no leading zeros, each fits 64 bits.
    StrCpy $vo_list $vo_in
    StrCpy $vo_numeric_leading_zero 0
    Call VersionOrderCheckList
    StrCpy $vo_sep "."
    StrCpy $vo_s $vo_in
    Call VersionOrderSplit
    StrCpy $vo_major $vo_head
    StrCpy $vo_s $vo_tail
    StrCpy $0 $vo_found
    Call VersionOrderSplit
    StrCpy $vo_minor $vo_head
    StrCpy $vo_patch $vo_tail
    StrCpy $vo_s $vo_tail
    IntOp $0 $0 & $vo_found
    Call VersionOrderSplit
    ${If} $0 != 1
    ${OrIf} $vo_found == 1
      StrCpy $vo_ok 0
    ${EndIf}
    ${ForEach} $1 0 2 + 1
      ${If} $1 == 0
        StrCpy $vo_id $vo_major
      ${ElseIf} $1 == 1
        StrCpy $vo_id $vo_minor
      ${Else}
        StrCpy $vo_id $vo_patch
      ${EndIf}
      Call VersionOrderKind
      ${If} $vo_kind != 1
        StrCpy $vo_ok 0
      ${Else}
        StrCpy $vo_nx $vo_id
        StrCpy $vo_ny "${VO_U64_MAX}"
        Call VersionOrderNumber
        ${IfThen} $vo_nc > 0 ${|} StrCpy $vo_ok 0 ${|}
      ${EndIf}
    ${Next}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function VersionOrder
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $vo_order "invalid"
  StrCpy $vo_in $vo_a
  Call VersionOrderParse
  ${If} $vo_ok == 1
    StrCpy $0 $vo_major
    StrCpy $1 $vo_minor
    StrCpy $2 $vo_patch
    StrCpy $3 $vo_pre
    StrCpy $4 $vo_build
    StrCpy $vo_in $vo_b
    Call VersionOrderParse
  ${EndIf}
  ${If} $vo_ok == 1
    StrCpy $vo_order 0
    ${ForEach} $5 0 2 + 1
      ${If} $5 == 0
        StrCpy $vo_nx $0
        StrCpy $vo_ny $vo_major
      ${ElseIf} $5 == 1
        StrCpy $vo_nx $1
        StrCpy $vo_ny $vo_minor
      ${Else}
        StrCpy $vo_nx $2
        StrCpy $vo_ny $vo_patch
      ${EndIf}
      Call VersionOrderNumber
      ${If} $vo_nc != 0
        StrCpy $vo_order $vo_nc
        ${Break}
      ${EndIf}
    ${Next}
    ${If} $vo_order == 0
      ; A version without pre-release identifiers ranks above one with them.
      ${If} $3 == ""
      ${AndIf} $vo_pre != ""
        StrCpy $vo_order 1
      ${ElseIf} $3 != ""
      ${AndIf} $vo_pre == ""
        StrCpy $vo_order -1
      ${Else}
        StrCpy $vo_lx $3
        StrCpy $vo_ly $vo_pre
        StrCpy $vo_zeros 0
        Call VersionOrderList
        StrCpy $vo_order $vo_lc
      ${EndIf}
    ${EndIf}
    ${If} $vo_order == 0
      StrCpy $vo_lx $4
      StrCpy $vo_ly $vo_build
      StrCpy $vo_zeros 1
      Call VersionOrderList
      StrCpy $vo_order $vo_lc
    ${EndIf}
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!endif
