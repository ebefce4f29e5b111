# Build settings of the test builds: the platform is the loopback stand-in.
set(VELMO_PLATFORM_ORIGIN "https://localhost:47443" CACHE STRING "" FORCE)
set(VELMO_PLATFORM_DOMAIN "localhost" CACHE STRING "" FORCE)
set(VELMO_SECOND_HOST "second.localhost" CACHE STRING "" FORCE)
set(VELMO_SIGNIN_SERVICE "com.velmo.desktop.signin.test" CACHE STRING "" FORCE)
