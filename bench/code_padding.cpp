// Shifts all the code linked after it by ZENDREL_BENCH_CODE_PADDING bytes, so
// that the same build can be timed in several code layouts: where a hot loop
// or function falls against cache lines and fetch blocks moves a figure by
// more than many a change of the code itself.
#if defined(ZENDREL_BENCH_CODE_PADDING) && ZENDREL_BENCH_CODE_PADDING > 0
#define ZENDREL_TEXT(x) #x
#define ZENDREL_PAD(bytes) ".pushsection .text\n.balign 64\n.skip " ZENDREL_TEXT(bytes) ", 0xcc\n.popsection\n"
asm(ZENDREL_PAD(ZENDREL_BENCH_CODE_PADDING));
#endif
