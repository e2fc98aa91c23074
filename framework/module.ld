/* Section layout of a gauge module. A module is a few hundred bytes of code
   and constants, its records, its export and import tables, its resources
   and its base relocations, so it gets five or six sections rather than the
   toolchain's usual seven or more:
     .text   code, with the compiler's read-only constants after it
     .data   the records (the host writes into them)
     .edata  the export directory (found by the section name)
     .idata  the import table, only in modules that import something
     .rsrc   pictures and the version resource
     .reloc  base relocations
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
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  /* The pieces stand in the toolchain's order. The all-zero descriptor that
     ends the list is added only where there is a list, so a module that
     imports nothing has no import table at all. */
  .idata BLOCK(__section_alignment__) :
  {
    __import_descriptors = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    . += (. > __import_descriptors) ? 20 : 0;
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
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
