// Functions that the upper-state check must name (Dirty*) and must pass (Clean*, HighOnly): its own test.
extern "C" void UpperStateOther();
extern "C" __attribute__((naked)) void DirtyReturn() { asm("vxorps %ymm1,%ymm1,%ymm1\n\tret"); }
extern "C" __attribute__((naked)) void DirtyOnOneBranch()
{
    asm("test %edi,%edi\n\tje 1f\n\tvmovapd %zmm16,%zmm3\n1:\n\tret");
}
extern "C" __attribute__((naked)) void DirtyTailJump() { asm("vmovapd %ymm0,%ymm2\n\tjmp UpperStateOther"); }
extern "C" __attribute__((naked)) void CleanReturn() { asm("vxorps %ymm1,%ymm1,%ymm1\n\tvzeroupper\n\tret"); }
extern "C" __attribute__((naked)) void CleanBranches()
{
    asm("test %edi,%edi\n\tje 1f\n\tvmovapd %ymm0,%ymm2\n\tvzeroupper\n1:\n\tvmovapd %ymm0,(%rsi)\n\tret");
}
// zmm16-31 have no SSE encoding: writing them leaves SSE code as fast as before.
extern "C" __attribute__((naked)) void HighOnly() { asm("vxorps %ymm17,%ymm17,%ymm17\n\tret"); }
