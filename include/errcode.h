/* Result codes of the tokenizer, the parser engine and the parser driver. */
#ifndef UM_ERRCODE_H
#define UM_ERRCODE_H

#define E_OK 10        /* no error */
#define E_EOF 11       /* end of input */
#define E_INTR 12      /* interrupted */
#define E_TOKEN 13     /* bad token */
#define E_SYNTAX 14    /* syntax error */
#define E_NOMEM 15     /* out of memory */
#define E_DONE 16      /* parsing complete */
#define E_ERROR 17     /* never produced */
#define E_TABSPACE 18  /* inconsistent mixing of tabs and spaces */
#define E_OVERFLOW 19  /* node had too many children */
#define E_TOODEEP 20   /* too many indentation levels */
#define E_DEDENT 21    /* no matching outer block for a dedent */
#define E_DECODE 22    /* error in decoding into Unicode */
#define E_EOFS 23      /* end of input in a triple-quoted string */
#define E_EOLS 24      /* end of line in a single-quoted string */

#endif /* UM_ERRCODE_H */
