set(KORVALE_BENCH_DEPS korvale_audio)
