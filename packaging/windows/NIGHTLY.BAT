@echo off
rem The nightly event of the board in this batch file's directory: QDXTOP
rem counts QDX.STA into QDXTOP.DAT and writes the display files that QDX.CTL
rem names. Its log goes to QDXTOP.LOG (see QDX.CTL); with --quiet, QDXTOP.ERR
rem is empty after a good night and holds only the lines that ask for the
rem sysop otherwise. The batch file ends with QDXTOP's exit code (0, an error
rem number, or 255).
rem
rem For a board of your own, copy this file into the board's directory and
rem set QDXTOP below to where qdxtop.exe is, e.g. C:\BBS\QDXTOP.EXE.
setlocal
set QDXTOP=%~dp0..\qdxtop.exe
cd /d "%~dp0"
"%QDXTOP%" --quiet > QDXTOP.ERR 2>&1
exit /b %ERRORLEVEL%
