# KEYS.COM, a test helper: empties the BIOS keyboard buffer, then types the characters of its
# command tail into it (INT 16h 05h), so that a later program reading the keyboard finds them.
# Blanks separate nothing and are not typed; three characters stand for other keys:
#   _  a space        ~  F1, a key without a character code        ^  Enter
        .code16
        .section .start, "ax"
        .globl  _start
_start:
        cld
drain:
        movb    $0x01, %ah
        int     $0x16
        jz      type_tail
        movb    $0x00, %ah
        int     $0x16
        jmp     drain
type_tail:
        movw    $0x81, %si
next_key:
        lodsb
        cmpb    $0x0d, %al
        je      done
        cmpb    $' ', %al
        je      next_key
        movb    %al, %cl
        movb    $0x00, %ch
        cmpb    $'_', %al
        jne     1f
        movw    $0x3920, %cx
1:      cmpb    $'~', %al
        jne     2f
        movw    $0x3b00, %cx
2:      cmpb    $'^', %al
        jne     3f
        movw    $0x1c0d, %cx
3:      movb    $0x05, %ah
        int     $0x16
        jmp     next_key
done:
        movw    $0x4c00, %ax
        int     $0x21
