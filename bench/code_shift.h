// Included first by each file of a copy of the independent libsquish: the
// file's code starts VURIR_CODE_SHIFT bytes past a 64-byte boundary. Every
// file is shifted, since PE objects round a section's size up to its
// alignment and a shift in one file would not carry to the next.
#pragma once

#define VURIR_SHIFT_TEXT(x) #x
#define VURIR_SHIFT_ASM(n) ".text\n.p2align 6\n.skip " VURIR_SHIFT_TEXT(n) ", 0x90\n"
__asm__(VURIR_SHIFT_ASM(VURIR_CODE_SHIFT));
