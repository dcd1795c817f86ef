; prog.s: examples/prog.z80 for sdcc's assembler, sdasz80, which writes
; immediates with '#' and needs an absolute area for .org.
;   sdasz80 -o prog.rel prog.s && sdldz80 -i prog.ihx prog.rel
        .module prog
_ClrLCDFull = 0x4540
_HomeUp     = 0x4558
_PutS       = 0x450A
_NewLine    = 0x452E
_GetKey     = 0x4972

        .macro bcall address
        rst 0x28
        .dw address
        .endm

        .area CODE (ABS)
        .org 0x9D95
        bcall _ClrLCDFull
        bcall _HomeUp
        ld hl, #greeting
        bcall _PutS
        bcall _NewLine
        ld hl, #prompt
        bcall _PutS
        bcall _GetKey
        bcall _ClrLCDFull
        bcall _HomeUp
        ret
greeting:
        .asciz "HELLO, WORLD!"
prompt:
        .asciz "PRESS A KEY"
