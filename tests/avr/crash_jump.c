/* A firmware that calls past the end of its own code, so the harness must
 * report a jump to an unprogrammed address. */
int main(void)
{
    void (*nowhere)(void) = (void (*)(void))0x3000;
    nowhere();
    return 0;
}
