/* Section layout of a gauge module. A module is a few hundred bytes of code
   and constants, its records, its export and import tables, its resources
   and its base relocations, so it gets four or five sections rather than the
   toolchain's usual seven or more:
     .text   code, the compiler's read-only constants, then the import table
             (only in modules that import something) and, once folded, the
             export table
     .data   the records (the host writes into them)
     .rsrc   pictures and the version resource
     .reloc  base relocations
     .edata  the export table, as the linker writes it: last, so that
             tools/fold_exports can move it into the room left at the end of
             .text's last file page and drop the section. Where it does not
             fit, the module keeps it.
   The linker fills the export directory only from a section of that name,
   which is why the table is linked apart first. The import directory and the
   import address table directory it takes from the symbols ".idata$2" to
   ".idata$6", defined below; a module that imports nothing gets neither
   directory. The address table lies in read-only .text, as other linkers
   put it in read-only data: the loader makes the range its directory gives
   writable while it binds the imports.
   Nothing else is linked in: no C runtime, no constructor lists, no unwind
   tables. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    /* The import table: descriptors, the all-zero descriptor that ends them
       (only where there is a list), lookup table, address table, hint/name
       entries and library names, in the toolchain's order. The gaps are
       zeros, not the no-op fill of code. */
    FILL(0x00000000);
    . = ALIGN(4);
    __idata2 = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    . += (. > __idata2) ? 20 : 0;
    __idata4 = .;
    KEEP (SORT(*)(.idata$4))
    __idata5 = .;
    KEEP (SORT(*)(.idata$5))
    __idata6 = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /* The symbols the linker sets the import directory (.idata$2 to .idata$4)
     and the import address table directory (.idata$5 to .idata$6) from, as
     absolute RVAs; all 0 where the module imports nothing, so that both
     directories stay empty. */
  ".idata$2" = ABSOLUTE(__idata4 > __idata2 ? __idata2 - __image_base__ : 0);
  ".idata$4" = ABSOLUTE(__idata4 > __idata2 ? __idata4 - __image_base__ : 0);
  ".idata$5" = ABSOLUTE(__idata4 > __idata2 ? __idata5 - __image_base__ : 0);
  ".idata$6" = ABSOLUTE(__idata4 > __idata2 ? __idata6 - __image_base__ : 0);
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  /* Line tables and the rest of the DWARF, only in the unstripped copy:
     after every loaded section, so that those keep their addresses. */
  .debug_aranges BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_aranges) }
  .debug_info BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_info) }
  .debug_abbrev BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_abbrev) }
  .debug_line BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line) }
  .debug_line_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line_str) }
  .debug_frame BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_frame*) }
  .debug_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_str) }
  .debug_loclists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loclists) }
  .debug_rnglists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_rnglists) }
  .debug_loc BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loc) }
  .debug_ranges BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_ranges) }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*) *(.pdata*) *(.xdata*)
    *(.ctors) *(.dtors) *(.ctors.*) *(.dtors.*)
    *(.comment)
  }
}
