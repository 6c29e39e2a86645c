/* Claims another major version; every other entry point resolves through the
   real library this one depends on. */
unsigned avcodec_version(void)
{
    return 58u << 16;
}
