# Start-up of QUIB.COM, the first bytes of the image at offset 100h. DOS enters with
# CS = DS = ES = SS at the program segment prefix (PSP). The compiled program is 386 code; all
# that runs before the processor test below is 8086 code, so an older machine gets a message
# and status 2 instead of a crash.

        .code16
        .section .start, "ax"
        .globl  _start

# Stack bytes that the memory check asks for above the static data.
        .set    STACK_MINIMUM, 127

_start:
        cld
        # The 8086 and 80186 hold FLAGS bits 12-15 set; the 286 in real mode holds them clear;
        # only from the 386 on can a program set bits 12-14.
        pushfw
        popw    %cx                     # the flags as DOS left them
        movw    %cx, %ax
        andw    $0x0fff, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      old_processor
        movw    %cx, %ax
        orw     $0xf000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %cx
        popfw
        testw   $0xf000, %ax
        jz      old_processor
processor_ok:                           # from here on, 386 code

        # Memory check: the word at PSP:2 is the segment just past the program's memory block.
        # The static data (through __bss_end) and a minimal stack must fit in the block within
        # the one 64 KB segment; the stack then takes the top of that space.
        movw    2, %ax
        movw    %cs, %bx
        subw    %bx, %ax                # paragraphs in the block
        cmpw    $0x1000, %ax
        jae     whole_segment
        shlw    $4, %ax                 # bytes in the block, below 64 KB
        cmpw    $(__bss_end + STACK_MINIMUM), %ax
        jb      not_enough_memory
        movw    %ax, %sp
        jmp     stack_ready
whole_segment:
        xorw    %sp, %sp                # the first push wraps to the segment's last bytes
stack_ready:
        # The compiled code addresses the stack through ESP and assumes ES = DS.
        movzwl  %sp, %esp
        pushw   %ds
        popw    %es

        # DOS does not clear .bss, and it is not in the file.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        # A carriage return in the last byte of the tail area bounds the tail at 126 characters.
        movb    $0x0d, 0xff
        pushl   $0x81
        calll   _Z12program_mainPKc     # program_main(const char*): never returns
        movw    $0x4c02, %ax
        int     $0x21

old_processor:
        movw    $processor_message, %si
        jmp     fail
not_enough_memory:
        movw    $memory_message, %si
fail:
        lodsb
        testb   %al, %al
        jz      fail_exit
        movb    %al, %dl
        movb    $0x02, %ah
        int     $0x21
        jmp     fail
fail_exit:
        movw    $0x4c02, %ax
        int     $0x21

processor_message:
        .asciz  "386 or later required\r\n"
memory_message:
        .asciz  "not enough memory\r\n"
