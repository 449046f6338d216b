module example.com/service

go 1.21

toolchain go1.21.5

require (
	github.com/google/uuid v1.5.0
	golang.org/x/sys v0.16.0 // indirect
	"example.com/quoted" v1.0.0
)

require github.com/pkg/errors v0.9.1

replace example.com/old => example.com/new v1.2.0

replace example.com/local => ../local

exclude github.com/bad/mod v1.0.0
