#!/usr/bin/env python3
"""Where a build's time went, from ninja's log (.ninja_log of one build folder).

Each build step counts once (ninja writes a line per output of a step), by kind: compiling C++
(the moc bundles apart), precompiled headers, moc/uic generation, resources, archiving, linking,
and the rest (code generators, npm, sounds). Times are the steps' own wall times summed, so on N
parallel jobs the build took roughly the sum / N; the longest steps are listed too.

    ninja-times.py BUILD_DIR [--top N]
"""
import os
import sys


def kind(output):
    name = os.path.basename(output)
    if output.endswith(('.gch', '.pch')) or 'cmake_pch' in name:
        return 'precompiled headers'
    if output.endswith('.o'):
        if 'mocs_compilation' in name:
            return 'compile (moc bundles)'
        if '/qrc_' in output or name.startswith('qrc_'):
            return 'compile (resources)'
        return 'compile'
    if output.endswith('.a'):
        return 'archive'
    if '_autogen' in output:
        return 'moc/uic generation'
    if name.startswith('qrc_') or output.endswith('.rcc'):
        return 'resources'
    if '.' not in name and ('/' in output or name.startswith(('tst_', 'keltrano', 'kt', 'bench', 'fuzz'))):
        return 'link'
    return 'other'


def main():
    args = sys.argv[1:]
    top = 15
    if '--top' in args:
        i = args.index('--top')
        top = int(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else '.'
    steps = {}
    with open(os.path.join(build, '.ninja_log')) as log:
        for line in log:
            if line.startswith('#'):
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 5:
                continue
            start, end, _, output, cmdhash = parts[:5]
            # The last run of a step wins (a log may hold several builds).
            key = (cmdhash, start, end)
            steps.setdefault(key, []).append(output)
    by_output = {}
    for (cmdhash, start, end), outputs in steps.items():
        main_output = sorted(outputs, key=lambda o: (kind(o) == 'other', o))[0]
        by_output[main_output] = (int(end) - int(start), outputs)
    totals = {}
    for output, (ms, _) in by_output.items():
        k = kind(output)
        n, s = totals.get(k, (0, 0))
        totals[k] = (n + 1, s + ms)
    whole = sum(s for _, s in totals.values())
    print(f'{"kind":26} {"steps":>6} {"seconds":>9} {"share":>6}')
    for k, (n, s) in sorted(totals.items(), key=lambda kv: -kv[1][1]):
        print(f'{k:26} {n:6} {s / 1000:9.1f} {100 * s / max(whole, 1):5.1f}%')
    print(f'{"all":26} {sum(n for n, _ in totals.values()):6} {whole / 1000:9.1f}')
    print(f'\nlongest {top} steps:')
    for output, (ms, _) in sorted(by_output.items(), key=lambda kv: -kv[1][0])[:top]:
        print(f'{ms / 1000:8.1f} s  {kind(output):22} {output}')


if __name__ == '__main__':
    main()
