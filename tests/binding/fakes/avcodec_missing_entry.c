/* A codec library that has only its version function: binding must stop at
   the next entry point of the list. */
unsigned avcodec_version(void)
{
    return 59u << 16;
}
