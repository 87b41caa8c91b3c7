[Version] 2.0
# Hz S RI R 50
[Number of Ports] 1
1 0 0
2 0 0
3 0 0
[Number of Ports] 2
