# Time against file size from bench/run.sh's medians; run.sh sets `data`
# and `output`.
set terminal pngcairo size 960,600 font ",11"
set output output
set title "Median time against file size, page cache warm"
set xlabel "file size (MB)"
set ylabel "time (ms)"
set key top left
set grid
# tr is several times slower than the rest: on log scales every line shows,
# and equal ratios are equal distances. A durable floor of 0 (none measured)
# is left out.
set logscale xy
plot data using 1:($2*1000) with linespoints lw 2 title "I/O floor, table", \
     data using 1:($8 > 0 ? $8*1000 : NaN) with linespoints lw 2 dt 2 title "durable floor, table", \
     data using 1:($3*1000) with linespoints lw 2 title "sorvel, table in place", \
     data using 4:($5*1000) with linespoints lw 2 title "I/O floor, document", \
     data using 4:($9 > 0 ? $9*1000 : NaN) with linespoints lw 2 dt 2 title "durable floor, document", \
     data using 4:($6*1000) with linespoints lw 2 title "timbel, document in place", \
     data using 4:($7*1000) with linespoints lw 2 title "tr, document into a new file"
