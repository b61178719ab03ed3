/* The module as a flat execute-in-place image for the boot flash.
 *
 * The image is linked at 0xFFFC0000, 256 KiB below the top of the 4 GiB space, inside the top
 * megabyte that the chipset decodes to the boot flash from reset, so it runs in place before
 * any RAM exists; the top 64 KiB stay free for the boot firmware's reset vector and start-up
 * code. Code and read-only data are all it holds: flash cannot be
 * written, so any writable section fails the link instead of producing an image that would
 * write to flash. MemoryInitEntry comes first, at the image's base address, so a boot firmware
 * calls the base address whatever the image's contents.
 *
 * The calling sequence (the README's firmware image section has the whole of it): flat 32-bit
 * protected mode, interrupts off; a 4-byte-aligned stack in memory that works before DRAM does
 * (cache-as-RAM) with at least the checker's worst-case depth free; then
 *   push result; push params; call 0xFFFC0000
 * with the C convention: the caller pops the two pointers, EBX, ESI, EDI and EBP are kept.
 */
ENTRY(MemoryInitEntry)

MEMORY
{
  FLASH (rx) : ORIGIN = 0xFFFC0000, LENGTH = 64K
}

SECTIONS
{
  /* Functions and tables in the order of their names, not of the source files, so the image
   * stays the same when a source file moves to another folder; tables of the widest alignment
   * first, so that none waits on padding. */
  .text : {
    KEEP(*(.text.MemoryInitEntry))
    *(SORT_BY_NAME(.text) SORT_BY_NAME(.text.*))
  } > FLASH
  .rodata : {
    *(SORT_BY_ALIGNMENT(SORT_BY_NAME(.rodata)) SORT_BY_ALIGNMENT(SORT_BY_NAME(.rodata.*)))
  } > FLASH

  /* Collects every writable input section so that the assertion below sees them. */
  .writable (NOLOAD) : {
    *(.data .data.* .bss .bss.* COMMON .tdata .tdata.* .tbss .tbss.*)
  } > FLASH
  ASSERT(SIZEOF(.writable) == 0, "the image holds writable data: flash cannot be written")
  ASSERT(MemoryInitEntry == ORIGIN(FLASH), "MemoryInitEntry is not at the image's base address")

  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }
  /* Records about the code that the checker reads from the object; nothing the image needs. */
  /DISCARD/ : { *(.stack_sizes) *(.comment) *(.note.GNU-stack) *(.llvm_addrsig) }
}
