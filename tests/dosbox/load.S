# LOAD.COM, a test helper: runs a program in a memory block of about a given size, with a raw
# command-tail record read from a file.
#   LOAD hhhh PROGRAM TAILFILE
# hhhh: four upper-case hex digits, the paragraphs left free for PROGRAM (its environment copy
# takes a few of them); 0000 leaves memory as it is. TAILFILE: the 128 bytes DOS copies to the
# program's PSP at 80h (length byte, then the tail). The memory taken away lies just above
# PROGRAM's block; its first 64 KB are filled with a pattern and checked afterwards, so that a
# program writing past its block is caught. Ends with PROGRAM's exit status, 254 when the
# pattern was overwritten, or 255 when it cannot run PROGRAM.
# DOSBox starts every .COM with SP = FFFEh, also in a block smaller than 64 KB (MS-DOS puts SP
# at the top of the block), so that first stack, just under 64 KB from the program's start,
# may fall into the pattern: up to 8 changed words are let pass for it.
        .code16
        .section .start, "ax"
        .globl  _start
_start:
        cld
        movw    $stack_top, %sp
        # Keep only this program's own memory.
        movw    $stack_top + 15, %bx
        shrw    $4, %bx
        movb    $0x4a, %ah
        int     $0x21
        jc      failed

        movw    $0x81, %si
        call    skip_blanks
        xorw    %dx, %dx
        movw    $4, %cx
hex_digit:
        lodsb
        subb    $'0', %al
        cmpb    $9, %al
        jbe     1f
        subb    $'A' - '0' - 10, %al
1:      shlw    $4, %dx
        orb     %al, %dl
        loop    hex_digit
        movw    %dx, paragraphs
        call    skip_blanks
        movw    $program_name, %di
        call    copy_word
        call    skip_blanks
        movw    $tail_name, %di
        call    copy_word

        movw    $0x3d00, %ax
        movw    $tail_name, %dx
        int     $0x21
        jc      failed
        movw    %ax, %bx
        movb    $0x3f, %ah
        movw    $128, %cx
        movw    $tail_record, %dx
        int     $0x21
        jc      failed
        movb    $0x3e, %ah
        int     $0x21

        # Leave a free block of the requested paragraphs with all other free memory taken
        # just above it: take that block, then the rest, then free the block again.
        movw    paragraphs, %bx
        testw   %bx, %bx
        jz      run
        movb    $0x48, %ah
        int     $0x21
        jc      failed
        movw    %ax, low_block
        movb    $0x48, %ah
        movw    $0xffff, %bx
        int     $0x21                   # fails, with the largest free block in BX
        cmpw    $0x1000, %bx
        jb      failed
        movb    $0x48, %ah
        int     $0x21
        jc      failed
        movw    %ax, guard_block
        movw    %ax, %es
        xorw    %di, %di
        movw    $0x8000, %cx
        movw    $0x5aa5, %ax
        rep stosw
        movw    low_block, %es
        movb    $0x49, %ah
        int     $0x21
        jc      failed
        pushw   %cs
        popw    %es
run:
        movw    %cs, %ax
        movw    %ax, tail_segment
        movw    %ax, fcb1_segment
        movw    %ax, fcb2_segment
        movw    %sp, saved_sp
        movw    $0x4b00, %ax
        movw    $program_name, %dx
        movw    $parameters, %bx
        int     $0x21
        # DOS 2 keeps no register but CS:IP across EXEC.
        cli
        movw    %cs, %bx
        movw    %bx, %ss
        movw    %cs:saved_sp, %sp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        jc      failed
        movb    $0x4d, %ah
        int     $0x21
        movw    guard_block, %cx
        jcxz    exit
        movw    %cx, %es
        xorw    %di, %di
        movw    %ax, %dx
        movw    $0x8000, %cx
        movw    $0x5aa5, %ax
        xorw    %bp, %bp
6:      scasw
        je      7f
        incw    %bp
7:      loop    6b
        movw    %dx, %ax
        cmpw    $8, %bp
        jbe     exit
        movw    $overrun_message, %si
        movb    $0xfe, %bl
        jmp     report
exit:
        movb    $0x4c, %ah
        int     $0x21

failed:
        movw    $failure_message, %si
        movb    $0xff, %bl
report:
        pushw   %cs
        popw    %ds
2:      lodsb
        testb   %al, %al
        jz      3f
        movb    %al, %dl
        movb    $0x02, %ah
        int     $0x21
        jmp     2b
3:      movb    %bl, %al
        movb    $0x4c, %ah
        int     $0x21

skip_blanks:
        cmpb    $' ', (%si)
        jne     4f
        incw    %si
        jmp     skip_blanks
4:      ret

copy_word:
        movb    (%si), %al
        cmpb    $' ', %al
        je      5f
        cmpb    $0x0d, %al
        je      5f
        movsb
        jmp     copy_word
5:      movb    $0, (%di)
        ret

failure_message:
        .asciz  "LOAD: cannot run the program\r\n"
overrun_message:
        .asciz  "LOAD: memory above the block was overwritten\r\n"
parameters:
        .word   0                       # environment: a copy of this program's
        .word   tail_record
tail_segment:
        .word   0
        .word   0x5c
fcb1_segment:
        .word   0
        .word   0x6c
fcb2_segment:
        .word   0
paragraphs:
        .word   0
low_block:
        .word   0
guard_block:
        .word   0
saved_sp:
        .word   0
program_name:
        .skip   80
tail_name:
        .skip   80
tail_record:
        .skip   128
        .skip   512
stack_top:
