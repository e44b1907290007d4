/* A .COM image: one segment, loaded at offset 100h after the program segment prefix. The
   start-up comes first; .bss follows the image and is cleared by the start-up. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Stack room that a full 64 KB segment leaves above the static data at the least. */
STACK_RESERVE = 2048;
IMAGE_LIMIT = 12 * 1024;

SECTIONS
{
    . = 0x100;
    .image : {
        KEEP(*(.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        __constructors_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __constructors_end = .;
        __image_end = .;
    }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.eh_frame*)
        *(.comment)
        *(.note*)
    }
}

ASSERT(__constructors_end == __constructors_start,
       "static data needs constructors, which nothing runs")
ASSERT(__image_end - 0x100 <= IMAGE_LIMIT, "the image is larger than 12 KiB")
ASSERT(__bss_end + STACK_RESERVE <= 0x10000, "code, data and stack do not fit in 64 KB")
